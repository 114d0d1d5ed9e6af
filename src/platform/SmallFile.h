#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

namespace platform {

enum class SmallFileState { Absent, NotAFile, Unreadable, TooLarge, Read };

struct SmallFile
{
    SmallFileState state = SmallFileState::Absent;
    QByteArray content; // when Read
};

// The content of the file at `path`, links followed, when it is a regular file of at most `limit`
// bytes. Never waits: a FIFO or device in its place is NotAFile.
SmallFile readSmallFile(const QString& path, qint64 limit);

// Puts `content` in place of the regular file at `path`, or makes it: the complete text goes to a new
// file in the same folder, every write checked, synced, and the new file is renamed over the old one.
// On any failure the file in place stays as it was byte for byte, no new file is left behind, and
// `reason` gets the system's text. A symbolic link at `path` is neither written through nor replaced,
// and an existing file this process may not write is not replaced either.
// With `keepOldAs`, the file in place is kept under the first free name of keepOldAs, keepOldAs.1, ...
// keepOldAs.99 (whether or not it can be read), and not replaced when none is free.
bool replaceFile(const QString& path, QByteArrayView content, const QString& keepOldAs, QString* reason);

namespace testing {

// The write(2) that replaceFile uses, so that a test can make writes fail where it cannot fill a file
// system; nullptr puts the system's back.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
void setReplaceFileWrite(WriteCall call);

} // namespace testing

} // namespace platform
