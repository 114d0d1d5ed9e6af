/*
 * Writes a shell script named stunnel into a folder and keeps track of the processes that come
 * from it. Object and script meet only in small files in that folder: setMode() leaves the mode
 * there before a start, and the script leaves its arguments, one byte per start and its process
 * ids for the readers here. The recorded ids are only candidates, since ended ones may be in use
 * again, so running() passes them through isOurs(). stopAll() and the destructor rely on that
 * list, so the folder must still be there when the object goes.
 */
#include "StandInStunnel.h"

#include "platform/ProcessIdentity.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

// Arguments are recorded NUL-terminated so that any argument survives intact. Every process
// carries the folder in its environment, which tells it from an unrelated process with a reused id.
const char script[] = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\0' "$0" "$@" > "$dir/stand-in.args"
printf x >> "$dir/stand-in.starts"
echo $$ >> "$dir/stand-in.pids"
export STAND_IN_FOLDER="$dir"
mode=$(cat "$dir/stand-in.mode" 2>/dev/null)
case $mode in
fail)
    echo "stand-in reading its configuration" >&2
    echo "[!] No trusted certificates found" >&2
    echo "[!] Binding service [stand-in] failed" >&2
    exit 3 ;;
passphrase)
    cat >&2 <<'EOF'
Enter /keys/client.pem pass phrase:
Enter /keys/client.pem pass phrase:
[ ] Initializing inetd mode configuration
[.] stunnel 5.68 on x86_64-pc-linux-gnu platform
[ ] Loading certificate from file: /keys/client.pem
[ ] Certificate loaded from file: /keys/client.pem
[ ] Loading private key from file: /keys/client.pem
[:] Insecure file permissions on /keys/client.pem
[!] error queue: ../ssl/ssl_rsa.c:385: error:0A080009:SSL routines::PEM lib
[!] error queue: ../crypto/pkcs12/p12_decr.c:88: error:11800074:PKCS12 routines::pkcs12 cipherfinal error
[!] error queue: ../crypto/pem/pem_lib.c:62: error:0480006D:PEM routines::problems getting password
[!] Wrong passphrase: retrying
[!] error queue: ../ssl/ssl_rsa.c:385: error:0A080009:SSL routines::PEM lib
[!] error queue: ../crypto/pem/pem_lib.c:62: error:0480006D:PEM routines::problems getting password
[!] Wrong passphrase: retrying
[!] SSL_CTX_use_PrivateKey_file: ../crypto/ui/ui_lib.c:573: error:1400006B:UI routines::processing error
[!] Service [stunnel3]: Failed to initialize TLS context
[!] Configuration failed
[ ] Deallocating section [stunnel3]
EOF
    exit 1 ;;
garbled-key)
    key=""; previous=""
    for argument in "$@"; do [ "$previous" = "-p" ] && key=$argument; previous=$argument; done
    echo "[ ] Loading private key from file: $key" >&2
    echo "[!] Unhandled error library: 60" >&2
    echo "[!] error queue: ../ssl/ssl_rsa.c:385: error:0A080009:SSL routines::PEM lib" >&2
    echo "[!] SSL_CTX_use_PrivateKey_file: ../crypto/encode_decode/decoder_lib.c:103: error:1E08010C:DECODER routines::unsupported" >&2
    echo "[!] Service [stunnel3]: Failed to initialize TLS context" >&2
    echo "[!] Configuration failed" >&2
    exit 1 ;;
quiet) exit 0 ;;
describe)
    ls -l /proc/$$/fd | cat > "$dir/stand-in.fds"
    ps -o sid= -p $$ > "$dir/stand-in.sid"
    exit 0 ;;
idle) exec sleep 30 ;;
esac
exec /usr/bin/python3 -c '
import os, socket, sys, time
mode, args = sys.argv[1], sys.argv[2:]
here = os.environ["STAND_IN_FOLDER"]

def record(name, pid):
    with open(os.path.join(here, name), "a") as f:
        f.write("%d\n" % pid)

def listen():
    host, port = args[args.index("-d") + 1].rsplit(":", 1)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, int(port)))
    s.listen(8)
    return s

if mode in ("daemon", "daemon-fail"):
    s = listen()
    if os.fork() == 0:
        os.setsid()
        record("stand-in.pids", os.getpid())
        record("stand-in.daemon", os.getpid())
        time.sleep(60)
        os._exit(0)
    if mode == "daemon-fail":
        print("[!] stand-in daemon set-up failed", file=sys.stderr)
    os._exit(2 if mode == "daemon-fail" else 0)
if mode == "late":
    if os.fork() == 0:
        record("stand-in.pids", os.getpid())
        time.sleep(4)
        s = listen()
        time.sleep(60)
        os._exit(0)
    time.sleep(30)
    sys.exit(0)
if mode == "slow":
    time.sleep(0.5)
if mode == "slow3":
    time.sleep(3)
s = listen()
time.sleep(60)
' "$mode" "$@"
)";

} // namespace

StandInStunnel::StandInStunnel(const QString& programFolder)
    : folder_(programFolder)
{
    QFile program(path());
    if (program.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The raw string holds \0 as a backslash and a zero, not as a NUL byte, so a write that
        // ends at the first NUL still takes in the whole script.
        program.write(script);
        // Closed before anyone starts it: Linux refuses to run a file that is still open for
        // writing.
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

StandInStunnel::~StandInStunnel()
{
    stopAll();
}

// The script reads the mode once, as it starts, so a change reaches later starts only. With no
// mode file the mode is empty, matches no case and ends in the plain listener.
void StandInStunnel::setMode(const QByteArray& mode) const
{
    QFile flag(file(QStringLiteral("stand-in.mode")));
    if (flag.open(QIODevice::WriteOnly | QIODevice::Truncate))
        flag.write(mode);
}

QStringList StandInStunnel::recorded() const
{
    QByteArray data = read(file(QStringLiteral("stand-in.args")));
    // Splitting empty data would give one empty entry instead of none.
    if (data.isEmpty())
        return {};
    // With it, "p\0-c\0" would split into "p", "-c" and a false empty entry. An argument that is
    // really empty survives: "p\0\0" becomes "p\0" and splits into "p" and "".
    data.chop(1); // the terminator of the last entry
    QStringList entries;
    for (const QByteArray& entry : data.split('\0'))
        entries.append(QString::fromUtf8(entry));
    return entries;
}

int StandInStunnel::starts() const
{
    return static_cast<int>(read(file(QStringLiteral("stand-in.starts"))).size());
}

// The shell's id stays right after its exec into python or sleep, and a forked child appends its
// own, so one start can add two ids.
QList<int64_t> StandInStunnel::processIds() const
{
    QList<int64_t> ids;
    // The text after the last newline is empty and converts to 0, which the test drops. That test
    // also keeps 0 and negative numbers away from kill(), where they would mean process groups.
    for (const QByteArray& line : read(file(QStringLiteral("stand-in.pids"))).split('\n'))
        if (const int64_t pid = line.toLongLong(); pid > 0)
            ids.append(pid);
    return ids;
}

QList<int64_t> StandInStunnel::running() const
{
    QList<int64_t> alive;
    for (const int64_t pid : processIds())
        if (isOurs(pid))
            alive.append(pid);
    return alive;
}

bool StandInStunnel::isOurs(int64_t pid) const
{
    if (!platform::processIdentity(pid))
        return false;
    // Compared as a whole entry, so /tmp/a does not match /tmp/ab. The script takes the folder
    // from its $0, so the program has to be started by path() for both spellings to agree.
    const QByteArray mark = "STAND_IN_FOLDER=" + QFile::encodeName(folder_);
    for (const QByteArray& entry : read(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0'))
        if (entry == mark)
            return true;
    return false;
}

void StandInStunnel::stopAll() const
{
    // Waited for by id alone: a process on its way out can no longer show its environment, but
    // holds its sockets until it has become defunct.
    const QList<int64_t> targets = running();
    const auto anyRuns = [&targets] {
        return std::any_of(targets.begin(), targets.end(),
                           [](int64_t pid) { return platform::processIdentity(pid).has_value(); });
    };
    for (const int64_t pid : targets)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    // One limit of five seconds for all targets together, not for each.
    QDeadlineTimer deadline(5000);
    while (anyRuns() && !deadline.hasExpired())
        QThread::msleep(5);
    // Asked anew instead of reusing the targets: this takes in children recorded since then and
    // leaves out an id that has passed to another process.
    for (const int64_t pid : running())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A file that cannot be opened reads as empty, which is why the readers above give empty lists and
// 0 before the first start.
QByteArray StandInStunnel::read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
