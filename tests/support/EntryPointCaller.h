#pragma once

#include "platform/automation/EntryPoints.h"
#include "platform/automation/SharedLibrary.h"

#include <QStringList>

#include <cstdint>

// Calls the entry points of a loaded component library the way the loader and the register
// command do. A missing entry point ends the test program: every library under test has all four.
class EntryPointCaller
{
public:
    explicit EntryPointCaller(const automation::SharedLibrary& library)
        : library_(library)
    {
    }

    int32_t canUnloadNow() const
    {
        return entry<automation::entry::CanUnloadNowFunction>(automation::entry::canUnloadNowName)();
    }
    int32_t registerServer() const
    {
        return entry<automation::entry::RegisterServerFunction>(automation::entry::registerServerName)();
    }
    int32_t unregisterServer() const
    {
        return entry<automation::entry::UnregisterServerFunction>(automation::entry::unregisterServerName)();
    }

    // The entry point `name` as a function of type F.
    template <typename F> F entry(const char* name) const
    {
        auto function = library_.function<F>(name);
        if (!function.ok())
            qFatal("%s", qPrintable(function.failure().description));
        return function.value();
    }

private:
    const automation::SharedLibrary& library_;
};

// The dynamic symbols a library file defines, sorted, as the system's symbol lister reads them;
// empty when it could not be read.
QStringList definedDynamicSymbols(const QString& nmProgram, const QString& libraryPath);
