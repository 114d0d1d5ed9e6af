#include "DesktopLoader.h"

#include "ExitStatus.h"
#include "platform/ProgramFolder.h"

#include <QFile>
#include <QTextStream>

#include <dlfcn.h>

int runDesktop(int argc, char* argv[], DesktopWindow window)
{
    const QString path = platform::inFolder(platform::programFolder(), QString::fromLatin1(desktopLibraryName));
    // Bound lazily: of the toolkit's thousands of functions the library names, a start calls few, and
    // binding them all up front takes milliseconds of the window's start.
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    const auto entry = library ? reinterpret_cast<DesktopEntry>(::dlsym(library, desktopEntryName)) : nullptr;
    if (!entry) {
        QTextStream(stderr) << "Dravel: the window cannot be opened: " << QString::fromLocal8Bit(::dlerror()) << '\n';
        return exitstatus::failure;
    }
    // Never unloaded: the toolkit's threads and handlers may outlive the entry's return.
    return entry(argc, argv, static_cast<int>(window));
}
