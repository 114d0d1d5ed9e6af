#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace platform {

// What tells the processes of one launch from every other process: an environment entry with a
// token of its own, handed to the started program and inherited by everything it starts, a
// daemon it forks included. A program of the same user started otherwise never carries it.
class LaunchMark
{
public:
    LaunchMark();

    // "NAME=token", for the started program's environment.
    const QByteArray& environmentEntry() const { return entry_; }
    // True when `pid` runs with this mark in its environment.
    bool carriedBy(int64_t pid) const;
    // Every running process that carries the mark.
    std::vector<int64_t> carriers() const;
    // True when `pid` runs with the mark of some launch, whichever, in its environment.
    static bool someCarriedBy(int64_t pid);

    // The name of the entry, so that a program started from a marked one gets a mark of its own.
    static const char* variableName();

private:
    QByteArray entry_;
};

// Stops every process that carries `mark`: TERM, a short wait, then KILL. Bounded: returns after a
// few seconds at most, even when a process does not end.
void stopMarkedProcesses(const LaunchMark& mark);

} // namespace platform
