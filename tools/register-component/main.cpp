// automation-register: writes a component library's entries into the per-user component registry file
// ($XDG_CONFIG_HOME/automation/registry.ini), or removes them.
//
// Usage: automation-register [--unregister] <library>
//   Loads <library> and calls its registration entry point (its unregistration entry point with
//   --unregister). The library records its own absolute path, so register the file where it will stay,
//   for instance the installed one.
// Exit status: 0 on success, 1 when the library cannot be loaded or its entry point fails, 2 on wrong usage.

#include "platform/automation/ComponentRegistry.h"
#include "platform/automation/EntryPoints.h"
#include "platform/automation/SharedLibrary.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>

using namespace automation;

namespace {

constexpr const char* usage = "Usage: automation-register [--unregister] <library>\n"
                              "Registers a component library in the per-user component registry file,\n"
                              "or removes its entries with --unregister.\n";

void print(FILE* stream, const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
}

int fail(const QString& message)
{
    print(stderr, QStringLiteral("automation-register: ") + message);
    return 1;
}

QString reasonFor(int32_t result)
{
    if (result == code::RegistrationFailed)
        return QStringLiteral("the registry file %1 could not be read or written").arg(registry::filePath());
    return QStringLiteral("code %1").arg(codeText(result));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    const bool unregister = args.removeAll(QStringLiteral("--unregister")) > 0;
    if (args.size() != 1 || args.front().startsWith(QLatin1Char('-'))) {
        std::fputs(usage, stderr);
        return 2;
    }

    const QString path = QFileInfo(args.front()).absoluteFilePath();
    auto library = SharedLibrary::load(path);
    if (!library.ok())
        return fail(library.failure().description);
    const char* entryName = unregister ? entry::unregisterServerName : entry::registerServerName;
    auto function = library.value().function<entry::RegisterServerFunction>(entryName);
    if (!function.ok())
        return fail(function.failure().description);

    const int32_t result = function.value()();
    if (result != entry::Success)
        return fail(QStringLiteral("%1 of %2 failed: %3")
                        .arg(unregister ? QStringLiteral("Unregistration") : QStringLiteral("Registration"), path,
                             reasonFor(result)));
    print(stdout,
          QStringLiteral("%1 %2 %3 %4")
              .arg(unregister ? QStringLiteral("Unregistered") : QStringLiteral("Registered"), path,
                   unregister ? QStringLiteral("from") : QStringLiteral("in"), registry::filePath()));
    return 0;
}
