#pragma once

#include "Failure.h"

#include <QString>

#include <utility>

namespace automation {

// A component library loaded into this process. Loading is for good: objects and class factories it
// handed out may still point into it, so it is never unloaded.
class SharedLibrary
{
public:
    // Loads the library at `path` with all its symbols resolved now and kept to itself; fails with
    // FileNotFound when there is no such file and NotALibrary (with the loader's reason) otherwise.
    static Outcome<SharedLibrary> load(const QString& path);

    // The address of the exported entry point `name`; fails with EntryPointMissing naming both.
    Outcome<void*> entryPoint(const char* name) const;

    // The entry point `name` as a function of type F.
    template <typename F> Outcome<F> function(const char* name) const
    {
        auto address = entryPoint(name);
        if (!address.ok())
            return address.failure();
        return reinterpret_cast<F>(address.value());
    }

    const QString& path() const { return path_; }

private:
    SharedLibrary(void* handle, QString path)
        : handle_(handle)
        , path_(std::move(path))
    {
    }
    void* handle_;
    QString path_;
};

// The absolute path of the loaded file (library or program) that contains `address`; empty if none does.
QString fileContaining(const void* address);

} // namespace automation
