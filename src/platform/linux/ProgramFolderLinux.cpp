#include "../ProgramFolder.h"

#include "../FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>
#include <link.h>

namespace platform {

namespace {

struct Search
{
    const void* address;
    QString file;
    bool found = false;
};

int findObject(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<Search*>(data);
    const auto address = reinterpret_cast<ElfW(Addr)>(search->address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
        if (address >= start && address < start + segment.p_memsz) {
            search->file = QString::fromLocal8Bit(info->dlpi_name);
            search->found = true;
            return 1;
        }
    }
    return 0;
}

} // namespace

QString programFolder()
{
    Search search{reinterpret_cast<const void*>(&programFolder), {}};
    dl_iterate_phdr(findObject, &search);
    // The main program is listed without a name; the kernel knows its real path.
    QString file = search.file;
    if (!search.found || file.isEmpty())
        file = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(QFileInfo(file).canonicalFilePath()).absolutePath();
}

QString stunnelFileName()
{
    return QStringLiteral("stunnel");
}

QString commandFileName()
{
    return QStringLiteral("stunnel.sh");
}

QString helpFileName()
{
    return QStringLiteral("SSL_Kestrom_Readme.txt");
}

QString userDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dravel");
}

QString commandFilePath(const QString& programFolder)
{
    if (canCreateFileIn(programFolder))
        return inFolder(programFolder, commandFileName());
    const QString fallback = userDataFolder();
    QDir().mkpath(fallback);
    return inFolder(fallback, commandFileName());
}

QString inFolder(const QString& folder, const QString& fileName)
{
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + fileName);
}

} // namespace platform
