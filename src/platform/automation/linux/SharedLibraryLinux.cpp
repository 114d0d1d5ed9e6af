#include "platform/automation/SharedLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace automation {

Outcome<SharedLibrary> SharedLibrary::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return Failure{code::FileNotFound, QStringLiteral("Component library not found: %1").arg(path)};
    // Local symbols: two component libraries may well carry equally named private code.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* loaderText = dlerror();
        QString reason = loaderText ? QString::fromLocal8Bit(loaderText) : QStringLiteral("not a loadable library");
        // The loader starts its reason with the path, which the description already names.
        if (reason.startsWith(path + QLatin1String(": ")))
            reason.remove(0, path.size() + 2);
        return Failure{code::NotALibrary, QStringLiteral("Cannot load the component library %1: %2").arg(path, reason)};
    }
    return SharedLibrary(handle, path);
}

Outcome<void*> SharedLibrary::entryPoint(const char* name) const
{
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address)
        return Failure{
            code::EntryPointMissing,
            QStringLiteral("The component library %1 has no entry point %2").arg(path_, QString::fromLatin1(name))};
    return address;
}

QString fileContaining(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return QString();
    // The loader keeps the name it was given; a relative one was relative to the working folder.
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

} // namespace automation
