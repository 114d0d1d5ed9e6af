/*
 * Exercises the user settings store against real files. A test sets up a TestFolders, puts bytes
 * or a saved value into the settings file, and then compares what the store reads, what the file
 * holds byte for byte and, in several tests, what QSettings makes of the same bytes. IniText
 * serves as a second opinion on the text itself. The tests of failing saves gather their findings
 * in an Attempt, which is made either in this process or in a forked child that streams it back
 * through a pipe, so that one set of checks at the end serves both. Stores are mostly made anew
 * for a call, so a value that comes back has come from the file.
 */
#include "TestFolders.h"
#include "UnwritableFolder.h"
#include "platform/IniText.h"
#include "platform/SettingsStore.h"
#include "platform/SmallFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::IniText;

namespace {

const QString pemFile = QStringLiteral("PEMFILE");
const QString usePemFile = QStringLiteral("UsePEMFILE");
const QString config = QStringLiteral("Config");
// Passed as the default where a test must tell an absent key from an empty value. It is also the
// expected text in rows where the key must not be found.
const QString none = QStringLiteral("<none>");

bool writeBytes(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as failure. Empty content succeeds with 0 == 0 and leaves an empty
    // file, which the row "empty_file" needs. QFile closes at the return, so the caller finds the
    // bytes in place.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker instead of an empty array, so it cannot pass for
    // a file that exists and is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The seed fixes the sequence, so a failing row fails with the same bytes on the next run. The
// array may start uninitialized because the loop sets each byte, to a value from 0 to 255.
QByteArray randomBytes(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Both keys through a new store each time, the way each Load reads them.
QStringList readBoth()
{
    auto store = platform::makeUserSettingsStore();
    // With no usable file this gives {"", "0"}. The tests of broken, absent and dangling files
    // compare with exactly that pair.
    return {store->read(pemFile, QString()), store->read(usePemFile, QStringLiteral("0"))};
}

// Everything in the folder, hidden files included: a save leaves no file of its own behind.
QStringList entries(const QString& folder)
{
    // QDir::System makes a dangling link show up as well, which linkIsNeverWrittenThrough relies
    // on. Sorting by name lets callers compare with a fixed list, such as "filler" before
    // "stunnel_plugin.ini".
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString saveError(const QString& file, const QString& reason)
{
    // Both arguments go in with one call of arg(), so a "%2" that happened to be in the path would
    // not be taken for the place of the reason.
    return QStringLiteral("Could not save the settings to %1: %2").arg(file, reason);
}

// The line of `content` that sets `key`, as written.
QByteArray lineOf(const QByteArray& content, const QByteArray& key)
{
    // The first match wins, and the key must start the line with "=" right behind it: "PEMFILE"
    // finds "PEMFILE=/a", but neither "UsePEMFILE=1" nor "PEMFILE = /a". Splitting at LF leaves
    // the CR of a CRLF file on the line.
    for (const QByteArray& line : content.split('\n'))
        if (line.startsWith(key + '='))
            return line;
    return "<no line>";
}

// Without these two capabilities the superuser meets file modes as any user does. They leave the
// effective set of this thread alone, and come back when the object goes.
class WithoutFileModeOverride
{
public:
    // An ordinary user is bound by file modes already, so nothing is changed and the object counts
    // as active. For root, a failure of either system call leaves active_ false, and the tests
    // then skip instead of checking modes that do not bind.
    WithoutFileModeOverride()
    {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // Version 3 of the interface passes 64 capability bits as two structures of 32 bits each.
        // Both capabilities cleared here have numbers below 32, so they lie in the first one.
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so the mask cleared is binary 110.
        // The permitted set stays as it was; without it the destructor could not raise the two
        // again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // dropped_ is kept apart from active_ so that the destructor restores the sets just where
        // they were changed, and not for an ordinary user, for whom saved_ was never filled.
        active_ = dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileModeOverride()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the capabilities when it ends, while the other object still counts on
    // their absence. A test that needs the object conditionally builds it in place with
    // std::optional::emplace.
    WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
    WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

    bool active() const { return active_; }

private:
    // The kernel checks the version to know the layout of the data. The 0 behind it is the thread
    // id and means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    // The sets as they were before the drop, handed back unchanged by the destructor.
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool active_ = false;
};

// What a failed save left, as the test checks it.
struct Attempt
{
    // Starts as true so that an Attempt nobody filled in fails the check for a failed save.
    bool saved = true;
    QString error;
    // Bytes of the settings file after the failed save, or the marker of readBytes when it could
    // not be opened.
    QByteArray after;
    QStringList entries;
    QStringList read;
    bool unchangedValueSaved = false; // a save of the value the file holds, which needs no write
};

// The stream carries no field names, so the order here must be the one in operator>>. A new field
// has to be added to both, or the parent reads the child's answer shifted.
QDataStream& operator<<(QDataStream& out, const Attempt& a)
{
    return out << a.saved << a.error << a.after << a.entries << a.read << a.unchangedValueSaved;
}

QDataStream& operator>>(QDataStream& in, Attempt& a)
{
    return in >> a.saved >> a.error >> a.after >> a.entries >> a.read >> a.unchangedValueSaved;
}

// Both values differ from the defaults in readBoth, so a read that fell back to defaults cannot
// pass for a kept file. The comment line shows up a save that rewrote the file from its values
// alone.
const QByteArray oldSettings = "; mine\n[Config]\nPEMFILE=/old.pem\nUsePEMFILE=1\n";

Attempt attemptSave(const TestFolders& folders)
{
    Attempt attempt;
    auto store = platform::makeUserSettingsStore();
    // The new value is longer than "/old.pem" and holds a comma and blanks, so the file would have
    // to grow and its bytes would visibly change if any part of this save got through.
    attempt.saved = store->save(pemFile, QStringLiteral("/a/new, longer path.pem"), &attempt.error);
    attempt.after = readBytes(folders.settingsFile());
    attempt.entries = entries(folders.configFolder());
    attempt.read = readBoth();
    // Comes last so that the bytes, entries and values recorded above show what the failing save
    // alone left. "1" is what oldSettings holds for this key, so success is expected even where
    // nothing can be written.
    attempt.unchangedValueSaved = store->save(usePemFile, QStringLiteral("1"));
    return attempt;
}

// Uses the plain system calls because the kernel wants an id map in a single write, and a process
// may set its map once. For the same reason a short write is a failure here and is not continued.
// Without O_CREAT a missing proc file fails at the open.
bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

// Exit status by which the child reports that the setup was refused. It must differ from 0, a
// complete answer, and from 1, a failure after the setup, because the parent picks the skip reason
// by it.
constexpr int namespaceRefused = 77;

// Runs `body` in a child process of its own user and mount namespaces in which `folder` is a tmpfs of
// 64 KiB; what it returns comes back through a pipe. No other process sees that file system. Nothing
// when this system allows no such namespaces, with the reason in `skip`.
std::optional<Attempt> inSmallTmpfs(const QString& folder, const std::function<Attempt()>& body, QString* skip)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        *skip = QStringLiteral("no pipe");
        return std::nullopt;
    }
    // The ids are taken before the fork, since after unshare the process no longer sees its own
    // ids until a map is written. The fields are the id inside, the id outside and the count: user
    // 1000 gives "0 1000 1" and so appears as user 0 in the namespace, which allows it to mount.
    const QByteArray uidMap = "0 " + QByteArray::number(::geteuid()) + " 1";
    const QByteArray gidMap = "0 " + QByteArray::number(::getegid()) + " 1";
    const QByteArray mountPoint = QFile::encodeName(folder);
    // The child gets a copy of the memory, so `body` and the references it captured stay valid
    // there, but what it changes in variables is not seen by the parent. The Attempt therefore has
    // to travel through the pipe.
    const pid_t child = ::fork();
    // The order of the setup matters. The namespaces come first, then "deny" for setgroups,
    // without which an ordinary user may not write gid_map, then the maps, which give the rights
    // to mount. Mounts are made private before the tmpfs is mounted, so that it does not spread to
    // the rest of the system. The child leaves through _exit alone, so no destructor or exit
    // handler of the copied test runs in it.
    if (child == 0) {
        ::close(channel[0]);
        // One thread in the child, as a new user namespace needs.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", uidMap) || !writeProcFile("/proc/self/gid_map", gidMap)
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
            ::_exit(namespaceRefused);
        // The whole answer is built in memory first, so a body that ends the child early sends
        // nothing instead of half an Attempt.
        QByteArray answer;
        QDataStream out(&answer, QIODevice::WriteOnly);
        out << body();
        // A pipe may take fewer bytes than offered, so the loop goes on from the count already
        // sent.
        qsizetype sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::write(channel[1], answer.constData() + sent, size_t(answer.size() - sent));
            if (n <= 0)
                ::_exit(1);
            sent += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent has closed its own write end by now; otherwise the read below would wait for more
    // input even after the child had gone. Reading to the end comes before waitpid, because a
    // child whose answer did not fit into the pipe would block in write while the parent waited
    // for its exit.
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        // A signal may interrupt the read without anything being wrong. Other errors end the loop,
        // and the exit status decides what follows.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        answer.append(buffer, n);
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // The test for child < 0 is needed because status is still 0 after a failed fork, which would
    // look like a normal exit with success. In that case no child held the pipe open, so the loop
    // above ended at once with an empty answer.
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *skip = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == namespaceRefused
            ? QStringLiteral("this system allows no private user and mount namespace")
            : QStringLiteral("the child in the namespace failed");
        return std::nullopt;
    }
    Attempt attempt;
    QDataStream in(answer);
    in >> attempt;
    return attempt;
}

// Fills the file system of `folder` up to its last byte.
bool fillUp(const QString& folder)
{
    // The name turns up in the folder listing, so the test adds "filler" to the entries it
    // expects.
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    // Whole blocks fill most of the space quickly, and single bytes then take what a block no
    // longer fits into. The flush after each write matters: QFile would otherwise keep the bytes
    // in its buffer and report success without asking the file system. With pages of 4096 bytes,
    // 64 KiB are 16 pages, one of them already taken by the settings file.
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
    // tmpfs takes whole pages: what is left is too little for any write
    while (filler.write("x", 1) == 1 && filler.flush()) { }
    return true;
}

// The first write takes a few bytes, the next ones find the disk full.
ssize_t fullAfterAFewBytes(int fd, const void* data, size_t size)
{
    // Alternates between the two outcomes. For 40 bytes the first call takes 5, and the call for
    // the remaining 35 fails with ENOSPC. The failing call sets the flag again, so the next save
    // also meets a short write first.
    static bool first = true;
    if (std::exchange(first, false))
        return ::write(fd, data, std::min<size_t>(size, 5));
    errno = ENOSPC;
    first = true;
    return -1;
}

// Fails at the very first write, so a save that succeeds while this is installed has not written
// through the seam at all.
ssize_t diskFull(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

// The values the program writes, with whether QSettings writes them the same way: it writes U+FEFF as
// it stands and a lone surrogate as "?", where this program writes escapes that read back.
void addValueRows(bool alsoOurOwn)
{
    // Both tests that use these rows get both columns, though filesWrittenBeforeReadTheSame
    // fetches the value alone.
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("asQSettingsWrites");
    QTest::newRow("plain_path") << "/home/u/client.pem" << true;
    QTest::newRow("comma_is_no_list") << "/a,b/c.pem" << true;
    QTest::newRow("spaces_at_both_ends") << " leading and trailing spaces " << true;
    QTest::newRow("quote_backslash_semicolon_equals") << "/q\"uote/back\\slash/semi;colon=equals.pem" << true;
    QTest::newRow("at_sign_first") << "@at the start" << true;
    QTest::newRow("spaces_then_what_looks_like_data") << "  @Variant(x)" << true;
    // The length is given because the text goes on after a NUL, where a conversion from a
    // terminated string would stop.
    QTest::newRow("nul_inside_is_written_as_data_of_text") << QString::fromUtf16(u"a\0b", 3) << true;
    // The literal is split so that the compiler ends the escape at "\0"; written together, "\01"
    // would be one character. The value checks the same trap in the file: the digit must not be
    // read as part of the escape before it.
    QTest::newRow("nul_then_a_digit") << QString::fromUtf16(u"a\0"
                                                            u"1",
                                                            3)
                                      << true;
    // Put together from pieces, since in one literal "\x7Fb" would take the "b" as a further hex
    // digit.
    QTest::newRow("delete_character") << QStringLiteral("a") + QChar(0x7F) + QStringLiteral("b") << true;
    QTest::newRow("looks_like_a_section") << "[Config]" << true;
    QTest::newRow("hash_first") << "#not a comment" << true;
    QTest::newRow("tab_and_line_break") << "tab\tand line\nbreak" << true;
    QTest::newRow("beyond_latin") << QStringLiteral("/\u4e2d\u6587/\U0001F600.pem") << true;
    // QString compares a null and an empty string as equal, so this row accepts either when the
    // value is read back.
    QTest::newRow("empty") << QString() << true;
    // The rows below cannot serve a test that writes its file through QSettings, since a value
    // that is not kept there could not be expected back.
    if (!alsoOurOwn)
        return;
    QTest::newRow("byte_order_mark_inside") << QStringLiteral("/k/\uFEFFa.pem") << false;
    QTest::newRow("lone_surrogate") << QStringLiteral("/k/") + QChar(0xD800) + QStringLiteral("a.pem") << false;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot it is named after. The class has no fields: each test makes its own folders,
// so a test can be run alone by name.
class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void absentKeysGiveDefaults();
    void savedValuesComeBackAndShareOneFile();
    void filesWrittenBeforeReadTheSame_data();
    void filesWrittenBeforeReadTheSame();
    void valuesAreWrittenAsBeforeAndReadBackExactly_data();
    void valuesAreWrittenAsBeforeAndReadBackExactly();
    void handWrittenFileReads();
    void handWrittenValuesRead_data();
    void handWrittenValuesRead();
    void saveChangesOnlyTheValueOfItsKey_data();
    void saveChangesOnlyTheValueOfItsKey();
    void unreadableFileGivesDefaultsAndIsSetAside_data();
    void unreadableFileGivesDefaultsAndIsSetAside();
    void earlierBrokenFileIsKeptToo();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void linkIsNeverWrittenThrough_data();
    void linkIsNeverWrittenThrough();
    void folderInPlaceOfFileLosesNothing();
    void keyThatCannotBeWrittenIsRefused();
    void configFolderIsLookedUpAtEveryCall();
};

void tst_SettingsStore::absentKeysGiveDefaults()
{
    TestFolders folders;
    QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("0")}));
}

void tst_SettingsStore::savedValuesComeBackAndShareOneFile()
{
    TestFolders folders;
    // Contains characters that mean something in an ini file, ";", "=" and brackets, besides a
    // blank and letters beyond ASCII. Any of them written bare in the wrong place would cut or
    // change the value.
    const QString path = QStringLiteral("/tmp/with space/\u00e9t\u00e9;=[x].pem");
    QVERIFY(platform::makeUserSettingsStore()->save(pemFile, path));
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1")));
    QCOMPARE(readBoth(), (QStringList{path, QStringLiteral("1")}));

    const QByteArray content = readBytes(folders.settingsFile());
    QVERIFY(content.contains("[Config]"));
    QVERIFY(content.contains("UsePEMFILE=1"));
    // A ".broken" file would mean that the second save could not make sense of what the first one
    // wrote and started afresh.
    QVERIFY(!QFileInfo::exists(folders.settingsFile() + QStringLiteral(".broken")));
}

void tst_SettingsStore::filesWrittenBeforeReadTheSame_data()
{
    addValueRows(false);
}

// The previous versions wrote the file through QSettings alone; whatever they wrote still reads, and a
// save keeps the other key.
void tst_SettingsStore::filesWrittenBeforeReadTheSame()
{
    QFETCH(QString, value);
    TestFolders folders;
    {
        // The inner block matters: QSettings writes its changes out at the latest when it is
        // destroyed, so the file is complete before the store reads it.
        QSettings earlier(folders.settingsFile(), QSettings::IniFormat);
        earlier.setValue(QStringLiteral("Config/PEMFILE"), value);
        earlier.setValue(QStringLiteral("Config/UsePEMFILE"), QStringLiteral("1"));
        earlier.setValue(QStringLiteral("Other/kept"), QStringLiteral("yes"));
    }
    QCOMPARE(readBoth(), (QStringList{value, QStringLiteral("1")}));
    // Changes the other key, so the value under test must survive a save that does not concern it.
    // QSettings then confirms that a section unknown to these tests' keys has survived too.
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("0")));
    QCOMPARE(readBoth(), (QStringList{value, QStringLiteral("0")}));
    QCOMPARE(QSettings(folders.settingsFile(), QSettings::IniFormat).value("Other/kept").toString(),
             QStringLiteral("yes"));
    QVERIFY(!QFileInfo::exists(folders.settingsFile() + QStringLiteral(".broken")));
}

void tst_SettingsStore::valuesAreWrittenAsBeforeAndReadBackExactly_data()
{
    addValueRows(true);
}

// A value saved into a file of someone's reads back exactly, here and for QSettings (so for the earlier
// versions too), and its line is the one QSettings writes wherever QSettings writes the value faithfully.
void tst_SettingsStore::valuesAreWrittenAsBeforeAndReadBackExactly()
{
    QFETCH(QString, value);
    QFETCH(bool, asQSettingsWrites);
    TestFolders folders;
    // The section exists and lacks the key, so the save has to add a line to a file that already
    // holds other text.
    QVERIFY(writeBytes(folders.settingsFile(), "; mine\n[Config]\nUsePEMFILE=1\n"));
    QString error;
    QVERIFY2(platform::makeUserSettingsStore()->save(pemFile, value, &error), qPrintable(error));
    QCOMPARE(platform::makeUserSettingsStore()->read(pemFile, none), value);
    QCOMPARE(QSettings(folders.settingsFile(), QSettings::IniFormat).value("Config/PEMFILE").toString(), value);
    const QByteArray written = lineOf(readBytes(folders.settingsFile()), "PEMFILE");
    QCOMPARE(written.startsWith("PEMFILE=" + IniText::escaped(value)), true);
    if (asQSettingsWrites) {
        // `written` was taken before this second TestFolders is made, so the comparison does not
        // depend on which folder is the current one from here on.
        TestFolders earlier;
        // The QSettings object is a temporary that ends with this statement, which writes the file
        // before the next line reads it.
        QSettings(earlier.settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("Config/PEMFILE"), value);
        QCOMPARE(written, lineOf(readBytes(earlier.settingsFile()), "PEMFILE"));
    }
}

void tst_SettingsStore::handWrittenFileReads()
{
    TestFolders folders;
    // Joins what a person's editor may leave: CRLF line ends, an indented key, blanks around "=",
    // a comment behind the value and an empty line. The CR must not end up in the last value,
    // which has to read as "1" exactly.
    QVERIFY(writeBytes(folders.settingsFile(),
                       "; mine\r\n[Config]\r\n  PEMFILE = /home/u/c.pem ; the new one\r\n\r\nUsePEMFILE=1\r\n"));
    QCOMPARE(readBoth(), (QStringList{QStringLiteral("/home/u/c.pem"), QStringLiteral("1")}));
}

void tst_SettingsStore::handWrittenValuesRead_data()
{
    // Each row's text is put behind a [Config] section that already sets UsePEMFILE, so a row may
    // open further sections of its own without losing that key.
    QTest::addColumn<QByteArray>("lines"); // at the end of the [Config] section
    QTest::addColumn<QString>("expected"); // "<none>": the default
    QTest::addColumn<bool>("asQSettingsReads");
    // QSettings read these two as a list, whose text is empty.
    QTest::newRow("comma_is_a_character") << QByteArray("PEMFILE=/k/a,b.pem") << "/k/a,b.pem" << false;
    QTest::newRow("comma_and_space") << QByteArray("PEMFILE=/k/a, b.pem") << "/k/a, b.pem" << false;
    QTest::newRow("blanks_around_key_and_value")
        << QByteArray("\t PEMFILE \t= \t/k/a b.pem \t") << "/k/a b.pem" << true;
    QTest::newRow("comment_after_the_value") << QByteArray("PEMFILE=/k/a.pem ; the new one") << "/k/a.pem" << true;
    QTest::newRow("semicolon_and_equals_in_quotes") << QByteArray("PEMFILE=\"/k/a;b=c.pem\"") << "/k/a;b=c.pem" << true;
    QTest::newRow("quoted_blanks_stay") << QByteArray("PEMFILE = \"  /k/a.pem\t \" ; note") << "  /k/a.pem\t " << true;
    QTest::newRow("equals_in_a_plain_value") << QByteArray("PEMFILE=/k/a=b.pem") << "/k/a=b.pem" << true;
    // "\x41" is hexadecimal for "A" and "\102" octal for "B". The backslash that follows ends the
    // hexadecimal escape.
    QTest::newRow("escapes") << QByteArray("PEMFILE=a\\tb\\\\c\\\"d\\x41\\102\\?\\'")
                             << QStringLiteral("a\tb\\c\"dAB?'") << true;
    // The blank written as an escape belongs to the value, while the two plain blanks behind it
    // are dropped, which leaves "/k/a" and one blank.
    QTest::newRow("escaped_blank_at_the_end_stays") << QByteArray("PEMFILE=/k/a\\x20  ") << "/k/a " << true;
    // The escape runs on through 4, e, 2 and d and ends at "x", which is no hex digit, so it gives
    // the single character U+4E2D and not "N" followed by "2d".
    QTest::newRow("hex_escape_takes_every_digit")
        << QByteArray("PEMFILE=\\x4e2dx") << QStringLiteral("\u4e2dx") << true;
    QTest::newRow("empty_value_is_no_default") << QByteArray("PEMFILE=") << "" << true;
    QTest::newRow("at_sign_doubled") << QByteArray("PEMFILE=@@home") << "@home" << true;
    // "\0" ends before "b", which is no octal digit, so the value has three characters with a NUL
    // in the middle.
    QTest::newRow("text_in_string_form") << QByteArray("PEMFILE=@String(a\\0b)") << QString::fromUtf16(u"a\0b", 3)
                                         << true;
    QTest::newRow("invalid_reads_as_absent") << QByteArray("PEMFILE=@Invalid()") << none << true;
    // When a key is set twice, the later line decides. The save must follow the same rule, as the
    // row "key_in_two_config_sections" checks.
    QTest::newRow("last_line_counts") << QByteArray("PEMFILE=/first.pem\nPEMFILE=/second.pem") << "/second.pem" << true;
    QTest::newRow("repeated_section_counts_too")
        << QByteArray("PEMFILE=/first.pem\n[Other]\n[Config]\nPEMFILE=/again.pem") << "/again.pem" << true;
    QTest::newRow("keys_are_case_sensitive") << QByteArray("pemfile=/k/a.pem") << none << true;
    QTest::newRow("sections_are_case_sensitive") << QByteArray("[config]\nPEMFILE=/k/a.pem") << none << true;
    QTest::newRow("not_in_another_section") << QByteArray("[Other]\nPEMFILE=/k/a.pem") << none << true;
    // QSettings read "#PEMFILE" as a key of its own, which is as good as a comment here.
    QTest::newRow("hash_line_is_a_comment") << QByteArray("#PEMFILE=/k/a.pem") << none << true;
    QTest::newRow("beyond_latin_and_delete")
        << QByteArray("PEMFILE=/\xe4\xb8\xad/\x7f.pem") << QStringLiteral("/\u4e2d/\x7f.pem") << true;
}

void tst_SettingsStore::handWrittenValuesRead()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, expected);
    QFETCH(bool, asQSettingsReads);
    TestFolders folders;
    const QByteArray content = "; mine\n[Config]\nUsePEMFILE=1\n" + lines + "\n";
    QVERIFY(writeBytes(folders.settingsFile(), content));
    QCOMPARE(platform::makeUserSettingsStore()->read(pemFile, none), expected);
    QCOMPARE(platform::makeUserSettingsStore()->read(usePemFile, none), QStringLiteral("1"));
    const QSettings earlier(folders.settingsFile(), QSettings::IniFormat);
    QCOMPARE(earlier.status(), QSettings::NoError);
    const QVariant read = earlier.value(QStringLiteral("Config/PEMFILE"));
    QCOMPARE(read.isValid() ? read.toString() : none, asQSettingsReads ? expected : QString());
}

void tst_SettingsStore::saveChangesOnlyTheValueOfItsKey_data()
{
    // `before` and `after` are whole files, so a row fixes the place of a new line, its line end
    // and all bytes around it.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // A save through QSettings read the comma as a list and wrote "/k/a, b.pem" back.
    QTest::newRow("comma_in_a_value") << QByteArray("[Config]\nPEMFILE=/k/a,b.pem\nUsePEMFILE=0\n") << usePemFile << "1"
                                      << QByteArray("[Config]\nPEMFILE=/k/a,b.pem\nUsePEMFILE=1\n");
    QTest::newRow("comma_written_in_quotes") << QByteArray("[Config]\nPEMFILE=/old.pem\n") << pemFile << "/k/a,b.pem"
                                             << QByteArray("[Config]\nPEMFILE=\"/k/a,b.pem\"\n");
    QTest::newRow("quotes_in_values")
        << QByteArray("[Config]\nPEMFILE=\"/k/say \\\"hi\\\".pem\"\nnote=\"a;b\"\nUsePEMFILE=0\n") << usePemFile << "1"
        << QByteArray("[Config]\nPEMFILE=\"/k/say \\\"hi\\\".pem\"\nnote=\"a;b\"\nUsePEMFILE=1\n");
    QTest::newRow("quote_written_escaped") << QByteArray("[Config]\nPEMFILE=/old.pem\n") << pemFile << "/k/\"q\".pem"
                                           << QByteArray("[Config]\nPEMFILE=/k/\\\"q\\\".pem\n");
    // Of the second line just the "0" changes. Its indentation, the blanks around "=" and the
    // comment stay where they are.
    QTest::newRow("spaces_at_the_ends")
        << QByteArray("[Config]\nPEMFILE=\"  /k/a.pem  \"\n  UsePEMFILE  =  0   ; ticked?\n") << usePemFile << "1"
        << QByteArray("[Config]\nPEMFILE=\"  /k/a.pem  \"\n  UsePEMFILE  =  1   ; ticked?\n");
    QTest::newRow("spaces_written_in_quotes") << QByteArray("[Config]\nPEMFILE=/old.pem\n") << pemFile << " /k/a.pem "
                                              << QByteArray("[Config]\nPEMFILE=\" /k/a.pem \"\n");
    QTest::newRow("backslashes") << QByteArray("[Config]\nPEMFILE=C:\\\\keys\\\\a.pem\nUsePEMFILE=0\n") << usePemFile
                                 << "1" << QByteArray("[Config]\nPEMFILE=C:\\\\keys\\\\a.pem\nUsePEMFILE=1\n");
    QTest::newRow("backslash_written_doubled") << QByteArray("[Config]\nPEMFILE=/old.pem\n") << pemFile << "/k/a\\b.pem"
                                               << QByteArray("[Config]\nPEMFILE=/k/a\\\\b.pem\n");
    QTest::newRow("comments") << QByteArray("; mine\n# also mine\n[Config]\n; the certificate\nPEMFILE=/a.pem ; here\n"
                                            "# UsePEMFILE=1\nUsePEMFILE=0\n")
                              << usePemFile << "1"
                              << QByteArray("; mine\n# also mine\n[Config]\n; the certificate\nPEMFILE=/a.pem ; here\n"
                                            "# UsePEMFILE=1\nUsePEMFILE=1\n");
    QTest::newRow("comment_on_the_key_line")
        << QByteArray("[Config]\nPEMFILE = /old.pem ; the old one\n") << pemFile << "/new.pem"
        << QByteArray("[Config]\nPEMFILE = /new.pem ; the old one\n");
    QTest::newRow("blank_lines") << QByteArray("\n\n[Config]\n\nPEMFILE=/a.pem\n \t\n\nUsePEMFILE=0\n\n") << usePemFile
                                 << "1" << QByteArray("\n\n[Config]\n\nPEMFILE=/a.pem\n \t\n\nUsePEMFILE=1\n\n");
    QTest::newRow("other_keys") << QByteArray("[Config]\nPEMFILE=/a.pem\nColour=blue\nUsePEMFILE=0\nWidth=3\n")
                                << usePemFile << "1"
                                << QByteArray("[Config]\nPEMFILE=/a.pem\nColour=blue\nUsePEMFILE=1\nWidth=3\n");
    // Holds a key ahead of any section and the same key names in neighbouring sections, so an edit
    // in the wrong section shows up.
    const QByteArray sections = "x=1\n[Other]\nUsePEMFILE=7\n[Config]\nUsePEMFILE=0\n[Last]\nPEMFILE=/last.pem\n";
    QTest::newRow("other_sections") << sections << usePemFile << "1"
                                    << QByteArray("x=1\n[Other]\nUsePEMFILE=7\n[Config]\nUsePEMFILE=1\n[Last]\n"
                                                  "PEMFILE=/last.pem\n");
    // The new line follows the last key of [Config], before the header of the next section. The
    // PEMFILE in [Last] does not count as the key being there.
    QTest::newRow("key_added_to_its_own_section") << sections << pemFile << "/a.pem"
                                                  << QByteArray("x=1\n[Other]\nUsePEMFILE=7\n[Config]\nUsePEMFILE=0\n"
                                                                "PEMFILE=/a.pem\n[Last]\nPEMFILE=/last.pem\n");
    // The added line ends in CRLF like the lines around it.
    QTest::newRow("crlf_line_ends") << QByteArray("; mine\r\n[Config]\r\nPEMFILE=/a.pem\r\n") << usePemFile << "1"
                                    << QByteArray("; mine\r\n[Config]\r\nPEMFILE=/a.pem\r\nUsePEMFILE=1\r\n");
    // Replacing a value adds no line break at the end of a file that had none.
    QTest::newRow("no_final_line_break") << QByteArray("[Config]\nUsePEMFILE=0") << usePemFile << "1"
                                         << QByteArray("[Config]\nUsePEMFILE=1");
    // The added line needs a break in front of it, and the file still ends without one.
    QTest::newRow("no_final_line_break_key_added") << QByteArray("[Config]\nPEMFILE=/a.pem") << usePemFile << "1"
                                                   << QByteArray("[Config]\nPEMFILE=/a.pem\nUsePEMFILE=1");
    // The line goes behind the last key, not to the end of the section, so the comment above
    // [Other] stays with that section.
    QTest::newRow("key_missing") << QByteArray("[Config]\nPEMFILE=/a.pem\n; about Other\n\n[Other]\nx=1\n")
                                 << usePemFile << "1"
                                 << QByteArray(
                                        "[Config]\nPEMFILE=/a.pem\nUsePEMFILE=1\n; about Other\n\n[Other]\nx=1\n");
    // With no key to follow, the line goes right behind the section header, whose comment is kept.
    QTest::newRow("key_missing_from_an_empty_section")
        << QByteArray("[Config] ; mine\n[Other]\nx=1\n") << usePemFile << "1"
        << QByteArray("[Config] ; mine\nUsePEMFILE=1\n[Other]\nx=1\n");
    // A new section goes to the end of the file, set off by an empty line. The next row shows that
    // an empty line already there is used and no second one is added.
    QTest::newRow("section_missing") << QByteArray("; mine\n[Other]\nx=1\n") << usePemFile << "1"
                                     << QByteArray("; mine\n[Other]\nx=1\n\n[Config]\nUsePEMFILE=1\n");
    QTest::newRow("section_missing_after_a_blank_line") << QByteArray("[Other]\nx=1\n\n") << usePemFile << "1"
                                                        << QByteArray("[Other]\nx=1\n\n[Config]\nUsePEMFILE=1\n");
    // Both kinds of care at once: the breaks put in are CRLF, as in the file, and the last line
    // still has none.
    QTest::newRow("section_missing_crlf_no_final_line_break")
        << QByteArray("[Other]\r\nx=1") << usePemFile << "1"
        << QByteArray("[Other]\r\nx=1\r\n\r\n[Config]\r\nUsePEMFILE=1");
    // Found by fuzzing, as the next one: a new line's line end and the one before or after it, a lone
    // CR and an LF, made one CR LF.
    QTest::newRow("section_missing_last_line_ending_in_a_lone_cr")
        << QByteArray("[Other]\nx=1\r") << usePemFile << "1" << QByteArray("[Other]\nx=1\r\r[Config]\rUsePEMFILE=1\r");
    // The new line takes the CRLF of the line it follows, not the lone CR of the header. A lone CR
    // in front of the LF of the empty line would read as one CRLF, and the empty line would be
    // gone.
    QTest::newRow("key_missing_before_an_empty_line_mixed_line_ends")
        << QByteArray("[Config]\rE=\r\n\n") << usePemFile << "1" << QByteArray("[Config]\rE=\r\nUsePEMFILE=1\r\n\n");
    // A section written into an empty file gets no empty line in front.
    QTest::newRow("empty_file") << QByteArray() << usePemFile << "1" << QByteArray("[Config]\nUsePEMFILE=1\n");
    // The last occurrence is the one that reads, so that one is changed. A change to the first
    // would be saved and then not come back.
    QTest::newRow("key_in_two_config_sections")
        << QByteArray("[Config]\nUsePEMFILE=0\n[Other]\nx=1\n[Config]\nUsePEMFILE=0\n") << usePemFile << "1"
        << QByteArray("[Config]\nUsePEMFILE=0\n[Other]\nx=1\n[Config]\nUsePEMFILE=1\n");
    QTest::newRow("invalid_value_replaced") << QByteArray("[Config]\nUsePEMFILE = @Invalid() ; unset\n") << usePemFile
                                            << "1" << QByteArray("[Config]\nUsePEMFILE = 1 ; unset\n");
    // The new value goes directly behind "=", in front of the ";", and no blank is put between
    // them.
    QTest::newRow("empty_value_filled_before_its_comment")
        << QByteArray("[Config]\nPEMFILE=;none yet\n") << pemFile << "/a.pem"
        << QByteArray("[Config]\nPEMFILE=/a.pem;none yet\n");
    // What fuzzing found, less the byte-order mark and escaped "@" that now make it malformed: QSettings
    // read the line as a list holding data, and its save broke the file.
    QTest::newRow("other_key_that_qsettings_read_as_a_list_with_data")
        << QByteArray("x=\t ,@\\\\@Variant(\n[Config]\nPEMFILE=/a.pem\n") << usePemFile << "1"
        << QByteArray("x=\t ,@\\\\@Variant(\n[Config]\nPEMFILE=/a.pem\nUsePEMFILE=1\n");
    // The characters take two, three and four bytes in UTF-8, and they are written as these bytes,
    // not as escapes.
    QTest::newRow("beyond_latin_written_as_utf8")
        << QByteArray("[Config]\n") << pemFile << QStringLiteral("/k/\u00e9\u20ac\U0001F600.pem")
        << QByteArray("[Config]\nPEMFILE=/k/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.pem\n");
}

// Every byte but those of the value written stays, and whatever read before reads the same after.
void tst_SettingsStore::saveChangesOnlyTheValueOfItsKey()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    TestFolders folders;
    QVERIFY(writeBytes(folders.settingsFile(), before));
    // Parsed before the save to have the old values at hand, and also a check on the row: text
    // that does not parse would be set aside by the save, and the comparison would be about
    // something else.
    const std::optional<IniText> earlier = IniText::parse(before);
    QVERIFY2(earlier, "the text reads correctly before the save");
    QString error;
    QVERIFY2(platform::makeUserSettingsStore()->save(key, value, &error), qPrintable(error));
    QCOMPARE(readBytes(folders.settingsFile()), after);

    IniText::Values expected = earlier->values();
    // The expected values are the old ones with this single entry set. Where the row lacks the
    // section or the key, the subscripts create it, just as the save has to.
    expected[config][key] = value;
    const std::optional<IniText> later = IniText::parse(after);
    QVERIFY(later);
    QCOMPARE(later->values(), expected);
    QCOMPARE(platform::makeUserSettingsStore()->read(key, none), value);
    // The listing shows that no temporary file stayed behind and that the old file was not set
    // aside as broken.
    QCOMPARE(entries(folders.configFolder()), QStringList{QStringLiteral("stunnel_plugin.ini")});
}

void tst_SettingsStore::unreadableFileGivesDefaultsAndIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable"); // false: written without read permission
    // A sound beginning for most rows. Since the defaults are expected all the same, a reader that
    // kept the lines ahead of the fault and returned this path would fail.
    const QByteArray good = "[Config]\nPEMFILE=/home/u/client.pem\n";
    QTest::newRow("section_never_closed") << good + "[Other\nUsePEMFILE=1\n" << true;
    QTest::newRow("line_that_is_no_setting") << good + "junk\nUsePEMFILE=1\n" << true;
    QTest::newRow("quote_left_open_swallows_lines") << QByteArray("[Config]\nPEMFILE=\"/a.pem\nUsePEMFILE=1\n") << true;
    // The backslash stands right before the line break, so the line would run on into the next
    // one.
    QTest::newRow("backslash_continues_a_line") << good + "UsePEMFILE=1\\\n" << true;
    QTest::newRow("byte_order_mark") << "\xEF\xBB\xBF" + good + "UsePEMFILE=1\n" << true;
    QTest::newRow("key_that_names_a_group") << good + "UsePEMFILE=1\nnote/=x\n" << true;
    // "%46" is the percent form of "F", so a reader that decodes keys sees UsePEMFILE where the
    // plain text shows another name.
    QTest::newRow("percent_escape_in_a_key") << good + "UsePEM%46ILE=1\n" << true;
    QTest::newRow("quote_inside_a_plain_value") << good + "UsePEMFILE=1\nnote=say \"hi\"\n" << true;
    QTest::newRow("text_after_the_closing_quote") << good + "UsePEMFILE=\"1\" 2\n" << true;
    QTest::newRow("escape_qsettings_drops") << QByteArray("[Config]\nPEMFILE=C:\\keys\\a.pem\nUsePEMFILE=1\n") << true;
    QTest::newRow("serialized_data_instead_of_text") << good + "UsePEMFILE=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
                                                     << true;
    QTest::newRow("other_type_of_data") << good + "UsePEMFILE=@Rect(1 2 3 4)\n" << true;
    // "\x40" is "@", so the same data appears behind an escape and must be refused just like the
    // plain form in the rows above.
    QTest::newRow("escaped_at_sign_before_data") << good + "UsePEMFILE=\\x40Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
                                                 << true;
    QTest::newRow("byte_order_mark_hides_serialized_data")
        << good + "UsePEMFILE=\xEF\xBB\xBF  @Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
        << true;
    // Read correctly before, and as broken after one save through QSettings.
    QTest::newRow("fuzz_found_list_with_byte_order_mark_and_escaped_at")
        << QByteArray("x=\t ,\xEF\xBB\xBF@\\@Variant(\n[Config]\nPEMFILE=/home/u/client.pem\n") << true;
    QTest::newRow("not_utf8") << QByteArray("[Config]\nPEMFILE=/home/\xff\xfe.pem\nUsePEMFILE=1\n") << true;
    // The length is given so that the NUL does not end the array: 12 characters of setting, the
    // NUL and the line break make 14.
    QTest::newRow("nul_byte") << good + QByteArray("UsePEMFILE=1\0\n", 14) << true;
    QTest::newRow("random_bytes") << randomBytes(9, 4096) << true;
    QTest::newRow("random_bytes_after_good_lines") << good + "UsePEMFILE=1\n" + randomBytes(10, 64) << true;
    // The lines are good and blanks alone make a valid line, so the size, over 2 MiB, is what is
    // left to refuse the file for.
    QTest::newRow("too_large_to_be_ours") << good + "UsePEMFILE=1\n" + QByteArray(2 * 1024 * 1024, ' ') << true;
    QTest::newRow("no_read_permission") << good + "UsePEMFILE=1\n" << false;
}

void tst_SettingsStore::unreadableFileGivesDefaultsAndIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    TestFolders folders;
    const QString file = folders.settingsFile();
    const QString broken = file + QStringLiteral(".broken");
    QVERIFY(writeBytes(file, content));
    // Declared after `folders` and therefore destroyed first, so root has its full powers back
    // when the folders are cleaned up. Until then the reads and saves below all run under the
    // reduced set.
    std::optional<WithoutFileModeOverride> asAnyUser;
    if (!readable) {
        // The owner may write but not read, and for root this has an effect only once the
        // capabilities are gone.
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
        asAnyUser.emplace();
        if (!asAnyUser->active())
            QSKIP("the superuser cannot set aside its power over file modes here");
    }

    // Every read of either key gives its default, however often the file is read in this process.
    for (int round = 0; round < 3; ++round)
        QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("0")}));

    // The next save sets the file aside whole and starts afresh; the following one keeps the fresh file.
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1")));
    // The file set aside may still carry the mode without read permission, so it is opened up
    // before its bytes are compared.
    QVERIFY(QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readBytes(broken), content);
    QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("1")}));
    // The file written by the previous save reads well, so it must be extended and not set aside
    // again. The listing below proves it: one ".broken" file and no numbered one.
    QVERIFY(platform::makeUserSettingsStore()->save(pemFile, QStringLiteral("/new.pem")));
    QCOMPARE(readBoth(), (QStringList{QStringLiteral("/new.pem"), QStringLiteral("1")}));
    QCOMPARE(entries(folders.configFolder()),
             (QStringList{QStringLiteral("stunnel_plugin.ini"), QStringLiteral("stunnel_plugin.ini.broken")}));
}

void tst_SettingsStore::earlierBrokenFileIsKeptToo()
{
    TestFolders folders;
    const QString file = folders.settingsFile();
    QVERIFY(writeBytes(file + QStringLiteral(".broken"), "first"));
    QVERIFY(writeBytes(file + QStringLiteral(".broken.1"), "second"));
    // "third" is a line that sets nothing, which makes the current file a broken one. With
    // ".broken" and ".broken.1" taken, it must go to ".broken.2" without replacing either.
    QVERIFY(writeBytes(file, "third"));
    QVERIFY(platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1")));
    QCOMPARE(readBytes(file + QStringLiteral(".broken")), QByteArray("first"));
    QCOMPARE(readBytes(file + QStringLiteral(".broken.1")), QByteArray("second"));
    QCOMPARE(readBytes(file + QStringLiteral(".broken.2")), QByteArray("third"));
    QCOMPARE(readBoth(), (QStringList{QString(), QStringLiteral("1")}));
}

void tst_SettingsStore::failedSaveKeepsTheOldFile_data()
{
    // Selects the branch of the test. A text that matches none of the comparisons there runs the
    // branch for the unwritable folder.
    QTest::addColumn<QString>("how");
    QTest::newRow("full_tmpfs_in_a_private_mount_namespace") << "full";
    // Runs where namespaces are allowed too: the first write takes a few bytes, the next finds the disk full.
    QTest::newRow("write_fails_midway_through_the_write_seam") << "seam";
    QTest::newRow("folder_takes_no_new_file") << "unwritable";
    QTest::newRow("file_made_read_only") << "read_only";
}

// The old file stays byte for byte, no file of the save's is left, and the reason is the system's.
void tst_SettingsStore::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, how);
    TestFolders folders;
    const QString file = folders.settingsFile();
    // Holds for the two rows that run out of space; the other branches put their own reason in its
    // place.
    QString reason = qt_error_string(ENOSPC);
    QStringList before{QStringLiteral("stunnel_plugin.ini")};
    std::optional<Attempt> attempt;
    if (how == QLatin1String("full")) {
        QString skip;
        attempt = inSmallTmpfs(
            folders.configFolder(),
            [&folders] {
                // Runs in the child, where the tmpfs covers the folder. The settings file goes in
                // first, while there is still room. A failure here ends the child with 1, which
                // the parent reports as a skip and not as a refused namespace.
                if (!writeBytes(folders.settingsFile(), oldSettings) || !fillUp(folders.configFolder()))
                    ::_exit(1);
                return attemptSave(folders);
            },
            &skip);
        if (!attempt)
            QSKIP(qPrintable(skip + QStringLiteral("; the row of the write seam makes the write fail instead")));
        // The filler is part of the folder here and sorts before the settings file.
        before.prepend(QStringLiteral("filler"));
    } else if (how == QLatin1String("seam")) {
        QVERIFY(writeBytes(file, oldSettings));
        platform::testing::setReplaceFileWrite(fullAfterAFewBytes);
        attempt = attemptSave(folders);
        // Saves the unchanged value a second time, now with a write that fails at once, so success
        // means that the save did not reach the write seam. No check that could return early
        // stands before the seam is reset, because the function set there would stay in force for
        // the tests that follow.
        platform::testing::setReplaceFileWrite(diskFull);
        attempt->unchangedValueSaved = platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1"));
        platform::testing::setReplaceFileWrite(nullptr);
    } else if (how == QLatin1String("read_only")) {
        QVERIFY(writeBytes(file, oldSettings));
        // Replacing a file by rename asks for rights to the folder alone, which are still there.
        // The refusal expected here thus has to come from the file's own mode.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        const WithoutFileModeOverride asAnyUser;
        if (!asAnyUser.active())
            QSKIP("the superuser cannot set aside its power over file modes here");
        reason = qt_error_string(EACCES);
        attempt = attemptSave(folders);
    } else {
        QVERIFY(writeBytes(file, oldSettings));
        // Has to outlive attemptSave, and ends with this branch, so the folder takes files again
        // before the checks below.
        UnwritableFolder unwritable(folders.configFolder());
        if (!unwritable.made())
            QSKIP(qPrintable(unwritable.how()));
        // The errno of the refusal depends on who runs the test: EPERM for root, EACCES for any
        // other user.
        reason = qt_error_string(::geteuid() == 0 ? EPERM : EACCES);
        attempt = attemptSave(folders);
    }
    // Common to all branches. By now the write seam is reset and the objects that restricted
    // access are gone, so the checks look at the recorded Attempt alone.
    QVERIFY(!attempt->saved);
    QCOMPARE(attempt->error, saveError(file, reason));
    QCOMPARE(attempt->after, oldSettings);
    QCOMPARE(attempt->entries, before);
    QCOMPARE(attempt->read, (QStringList{QStringLiteral("/old.pem"), QStringLiteral("1")}));
    QVERIFY2(attempt->unchangedValueSaved, "a save of the value stored needs no write");
}

void tst_SettingsStore::linkIsNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("target"); // "<elsewhere>": a file in another folder
    QTest::addColumn<QByteArray>("content"); // of that file, when it is made
    QTest::addColumn<QStringList>("read");
    const QStringList defaults{QString(), QStringLiteral("0")};
    QTest::newRow("link_to_a_settings_file") << "<elsewhere>" << QByteArray("[Config]\nPEMFILE=/a.pem\nUsePEMFILE=0\n")
                                             << QStringList{QStringLiteral("/a.pem"), QStringLiteral("0")};
    QTest::newRow("link_to_a_broken_file") << "<elsewhere>" << QByteArray("junk\n") << defaults;
    // Opens like a file, but every read fails with an I/O error, for root too.
    QTest::newRow("link_to_a_file_that_cannot_be_read") << "/proc/self/mem" << QByteArray() << defaults;
    // Empty content tells the test not to create the target, so the link leads nowhere.
    QTest::newRow("dangling_link") << "<elsewhere>" << QByteArray() << defaults;
}

void tst_SettingsStore::linkIsNeverWrittenThrough()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, read);
    TestFolders folders;
    if (target == QLatin1String("<elsewhere>")) {
        target = folders.dataFolder() + QStringLiteral("/settings.ini");
        if (!content.isEmpty())
            QVERIFY(writeBytes(target, content));
    }
    const QString file = folders.settingsFile();
    // The link stands at the settings path itself. Reading follows it, as the first row shows with
    // "/a.pem", whereas a save has to refuse it.
    QVERIFY(QFile::link(target, file));
    QCOMPARE(readBoth(), read);

    QString error;
    QVERIFY(!platform::makeUserSettingsStore()->save(usePemFile, QStringLiteral("1"), &error));
    QCOMPARE(error,
             saveError(file, QStringLiteral("it is a symbolic link, which is never written through or replaced")));
    // The link must still be there and point to the same place, so the save neither replaced it by
    // a file nor moved it aside.
    QCOMPARE(QFileInfo(file).symLinkTarget(), target);
    if (target.startsWith(folders.dataFolder())) {
        // For the dangling link this checks that the save did not create the target through it.
        // The target under /proc is left out, as it exists whatever the save does.
        QCOMPARE(QFileInfo::exists(target), !content.isEmpty());
        if (!content.isEmpty())
            QCOMPARE(readBytes(target), content);
    }
    // No ".broken" entry may appear even for the link to a broken file: the refusal comes before
    // any setting aside.
    QCOMPARE(entries(folders.configFolder()), QStringList{QStringLiteral("stunnel_plugin.ini")});
    QCOMPARE(readBoth(), read);
}

void tst_SettingsStore::folderInPlaceOfFileLosesNothing()
{
    TestFolders folders;
    // Makes a folder bearing the name of the settings file. The save must report EISDIR and may
    // not move the folder aside like a broken file; a read falls back to the default.
    QVERIFY(QDir().mkpath(folders.settingsFile()));
    auto store = platform::makeUserSettingsStore();
    QString error;
    QVERIFY(!store->save(usePemFile, QStringLiteral("1"), &error));
    QCOMPARE(error, saveError(folders.settingsFile(), qt_error_string(EISDIR)));
    QCOMPARE(store->read(usePemFile, QStringLiteral("0")), QStringLiteral("0"));
    QVERIFY(QFileInfo(folders.settingsFile()).isDir());
    QCOMPARE(entries(folders.configFolder()), QStringList{QStringLiteral("stunnel_plugin.ini")});
}

// A key that the file could not hold as a key: "#x" would be a comment, "a=b" another key.
void tst_SettingsStore::keyThatCannotBeWrittenIsRefused()
{
    TestFolders folders;
    QVERIFY(writeBytes(folders.settingsFile(), oldSettings));
    auto store = platform::makeUserSettingsStore();
    // Blanks around a key are dropped on reading, so " PEMFILE" would come back as PEMFILE, and
    // the empty key leaves nothing in front of "=".
    for (const QString& key : {QStringLiteral("#x"), QStringLiteral("a=b"), QStringLiteral(" PEMFILE"), QString()}) {
        QString error;
        QVERIFY2(!store->save(key, QStringLiteral("1"), &error), qPrintable(key));
        QCOMPARE(error,
                 saveError(folders.settingsFile(), QStringLiteral("\"%1\" cannot be the name of a setting").arg(key)));
    }
    // Checked once after all four refusals: none of them may have touched the file.
    QCOMPARE(readBytes(folders.settingsFile()), oldSettings);
}

void tst_SettingsStore::configFolderIsLookedUpAtEveryCall()
{
    // The store is made before either folder exists and is used under both. Had it kept the
    // location from its construction or its first call, the save or the read would go to the wrong
    // place; in the second folder no file was written, so the default must come back.
    auto store = platform::makeUserSettingsStore();
    {
        TestFolders first;
        QVERIFY(store->save(pemFile, QStringLiteral("a.pem")));
    }
    TestFolders second;
    QCOMPARE(store->read(pemFile, QStringLiteral("none")), QStringLiteral("none"));
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
