/*
 * Tags a launch with a random environment entry and later finds and stops processes by it. Each
 * search walks the process table and reads the environments afresh. stopMarkedProcesses builds on
 * that: it collects the carriers, resolves them to identities and hands these to endProcesses,
 * until no carrier is left or the rounds run out.
 */
#include "LaunchMark.h"

#include "ProcessTable.h"
#include "platform/ProcessEnding.h"
#include "platform/ProcessIdentity.h"

#include <QRandomGenerator>

#include <chrono>

namespace platform {

namespace {

constexpr auto termGrace = std::chrono::milliseconds(500);
constexpr int stopRounds = 3; // a process may fork while the others are being stopped

} // namespace

LaunchMark::LaunchMark()
{
    quint32 words[4];
    // 16 random bytes, written as 32 hexadecimal digits, keep two launches from sharing an entry.
    QRandomGenerator::system()->fillRange(words);
    entry_ = QByteArray(variableName()) + '=' + QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

const char* LaunchMark::variableName()
{
    return "DRAVEL_LAUNCH";
}

bool LaunchMark::carriedBy(int64_t pid) const
{
    const QByteArray environment = processEnvironment(pid);
    // Only a whole entry counts: for A=12, both BA=12 and A=123 contain the text but fail the test
    // at one end, and the search moves on.
    for (qsizetype at = environment.indexOf(entry_); at >= 0; at = environment.indexOf(entry_, at + 1)) {
        const qsizetype end = at + entry_.size();
        if ((at == 0 || environment[at - 1] == '\0') && (end == environment.size() || environment[end] == '\0'))
            return true;
    }
    return false;
}

bool LaunchMark::someCarriedBy(int64_t pid)
{
    const QByteArray environment = processEnvironment(pid);
    const QByteArray name = QByteArray(variableName()) + '=';
    for (qsizetype at = environment.indexOf(name); at >= 0; at = environment.indexOf(name, at + 1))
        if (at == 0 || environment[at - 1] == '\0')
            return true;
    return false;
}

std::vector<int64_t> LaunchMark::carriers() const
{
    std::vector<int64_t> marked;
    for (const int64_t pid : processIds())
        if (carriedBy(pid))
            marked.push_back(pid);
    return marked;
}

void stopMarkedProcesses(const LaunchMark& mark)
{
    // A round may take the 500 ms grace and then the 2 s endProcesses waits after KILL, so three
    // rounds wait about 7.5 s at most.
    for (int round = 0; round < stopRounds; ++round) {
        QList<tunnel::ProcessIdentity> marked;
        for (const int64_t pid : mark.carriers()) {
            // Checked again once its start time is known: the id may have passed to another process.
            const auto identity = processIdentity(pid);
            if (identity && mark.carriedBy(pid))
                marked.append(*identity);
        }
        if (marked.isEmpty())
            return;
        endProcesses(marked, termGrace);
    }
}

} // namespace platform
