#include "TunnelEntryJson.h"
#include "TunnelRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tunnel {

namespace {

// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 entrySizeLimit = 64 * 1024;

QString entryFileName(int32_t port)
{
    return QStringLiteral("%1.json").arg(port);
}

QString pinFileName(int32_t port)
{
    return QStringLiteral("%1-server.pem").arg(port);
}

// A listing reads every entry: the standard library's stream opens and reads, and asks for nothing more.
std::optional<QByteArray> readEntryFile(const QString& path)
{
    std::ifstream file(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!file)
        return std::nullopt;
    // An entry takes a few hundred bytes: the buffer grows only for what is not one.
    QByteArray bytes;
    qsizetype size = 0;
    for (qsizetype chunk = 4096; file && size <= entrySizeLimit; chunk *= 2) {
        bytes.resize(std::min(size + chunk, entrySizeLimit + 1));
        file.read(bytes.data() + size, bytes.size() - size);
        size += static_cast<qsizetype>(file.gcount());
    }
    if (file.bad())
        return std::nullopt;
    bytes.truncate(size);
    return bytes;
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Puts a file holding `bytes` at `name` in `folder`, for the user alone, in one rename: readers see the
// earlier file or the whole new one, never a part, and a file that could not be written in full
// (a full disk) leaves nothing behind. The file is made new, so a link in its place is replaced,
// never written through.
bool replaceFile(const QString& folder, const QString& name, const QByteArray& bytes, QString* error)
{
    const QString path = QDir(folder).filePath(name);
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return fail(error, QStringLiteral("%1: %2").arg(folder, systemText(errno)));
    // Unfinished files start with a dot: the listing takes only "<port>.json".
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary
            = '.' + QFile::encodeName(name) + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int problem = errno;
        ::close(dir);
        return fail(error, QStringLiteral("%1: %2").arg(path, systemText(problem)));
    }
    // Exactly 0600, whatever the umask took away.
    int problem = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    for (qsizetype written = 0; problem == 0 && written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0)
            problem = ENOSPC; // no progress on a regular file: nothing more fits
        else if (errno != EINTR)
            problem = errno;
    }
    if (problem == 0 && ::fsync(fd) != 0)
        problem = errno;
    if (::close(fd) != 0 && problem == 0)
        problem = errno;
    if (problem == 0 && ::renameat(dir, temporary.constData(), dir, QFile::encodeName(name).constData()) != 0)
        problem = errno;
    if (problem != 0)
        ::unlinkat(dir, temporary.constData(), 0);
    else
        ::fsync(dir); // lets the rename outlast a crash; the file is in place whatever it answers
    ::close(dir);
    return problem == 0 || fail(error, QStringLiteral("%1: %2").arg(path, systemText(problem)));
}

// The names of the regular files in `folder`, from the folder's own listing without a look at each file.
QStringList fileNames(const QString& folder)
{
    QStringList names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(QFile::encodeName(folder).toStdString(), error))
        if (entry.is_regular_file(error))
            names.append(QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string())));
    return names;
}

// The entry that a record file holds; nothing, with the reason in `problem`, for a broken one.
std::optional<TunnelEntry> parseEntry(const QByteArray& bytes, int32_t portOfName, QString* problem)
{
    if (bytes.size() > entrySizeLimit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(entrySizeLimit);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("not JSON (%1)").arg(parseError.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        *problem = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    auto entry = tunnelEntryFromJson(document.object(), problem);
    if (entry && entry->listenPort != portOfName) {
        *problem = QStringLiteral("it describes port %1").arg(entry->listenPort);
        return std::nullopt;
    }
    return entry;
}

class FolderTunnelRecord final : public TunnelRecord
{
public:
    FolderTunnelRecord(std::function<RecordFolder()> folder, std::function<bool(const ProcessIdentity&)> isRunning)
        : folder_(std::move(folder))
        , isRunning_(std::move(isRunning))
    {
    }

    bool add(const TunnelEntry& entry, QString* error) override
    {
        const RecordFolder folder = folder_();
        if (!folder.error.isEmpty())
            return fail(error, folder.error);
        QString problem;
        const QByteArray bytes = QJsonDocument(tunnelEntryToJson(entry)).toJson(QJsonDocument::Indented);
        // What we write must read back: an entry we could never list or stop is not recorded.
        if (!parseEntry(bytes, entry.listenPort, &problem))
            return fail(error, QStringLiteral("the tunnel entry is not valid: %1").arg(problem));
        return replaceFile(folder.path, entryFileName(entry.listenPort), bytes, error);
    }

    TunnelRecordRead read() override
    {
        TunnelRecordRead result;
        const RecordFolder folder = folder_();
        if (!folder.error.isEmpty()) {
            result.error = folder.error;
            return result;
        }
        static const QRegularExpression entryName(QStringLiteral("^([0-9]{1,5})\\.json$"));
        const QDir dir(folder.path);
        for (const QString& name : fileNames(folder.path)) {
            const QRegularExpressionMatch match = entryName.match(name);
            if (!match.hasMatch())
                continue; // unfinished atomic writes and anything else that is not an entry
            const QString path = dir.filePath(name);
            const auto bytes = readEntryFile(path);
            if (!bytes)
                continue; // removed since the listing
            QString problem;
            const auto entry = parseEntry(*bytes, match.captured(1).toInt(), &problem);
            if (!entry) {
                result.warnings.append(QStringLiteral("skipped the broken tunnel entry %1: %2").arg(path, problem));
                continue;
            }
            if (isRunning_(entry->listener))
                result.running.append(*entry);
            else if (removeIfUnchanged(path, *bytes))
                removePin(*entry);
        }
        std::sort(result.running.begin(), result.running.end(),
                  [](const TunnelEntry& a, const TunnelEntry& b) { return a.listenPort < b.listenPort; });
        return result;
    }

    bool remove(const TunnelEntry& entry) override
    {
        const RecordFolder folder = folder_();
        if (!folder.error.isEmpty())
            return false;
        const QString path = QDir(folder.path).filePath(entryFileName(entry.listenPort));
        const auto bytes = readEntryFile(path);
        if (!bytes)
            return false;
        QString problem;
        const auto current = parseEntry(*bytes, entry.listenPort, &problem);
        // A newer tunnel may hold the port by now; its entry stays.
        if (!current || current->listener != entry.listener || !removeIfUnchanged(path, *bytes))
            return false;
        removePin(*current);
        return true;
    }

    std::optional<QString> keepPin(int32_t listenPort, const QByteArray& pem, QString* error) override
    {
        const RecordFolder folder = folder_();
        if (!folder.error.isEmpty()) {
            fail(error, folder.error);
            return std::nullopt;
        }
        if (!replaceFile(folder.path, pinFileName(listenPort), pem, error))
            return std::nullopt;
        return QDir(folder.path).filePath(pinFileName(listenPort));
    }

    void dropPin(const QString& path) override { QFile::remove(path); }

private:
    std::function<RecordFolder()> folder_;
    std::function<bool(const ProcessIdentity&)> isRunning_;

    // Only a pin of the record's own naming goes, whatever an entry says.
    void removePin(const TunnelEntry& entry) const
    {
        const RecordFolder folder = folder_();
        const QString own = QDir(folder.path).filePath(pinFileName(entry.listenPort));
        if (folder.error.isEmpty() && !entry.pinnedCertificate.isEmpty() && entry.pinnedCertificate == own)
            QFile::remove(own);
    }

    // Another copy of the program may have replaced the file since we read it.
    static bool removeIfUnchanged(const QString& path, const QByteArray& seen)
    {
        const auto now = readEntryFile(path);
        return now && *now == seen && QFile::remove(path);
    }
};

} // namespace

std::unique_ptr<TunnelRecord> makeFolderTunnelRecord(std::function<RecordFolder()> folder,
                                                     std::function<bool(const ProcessIdentity&)> isRunning)
{
    return std::make_unique<FolderTunnelRecord>(std::move(folder), std::move(isRunning));
}

} // namespace tunnel
