#include "ProcessTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

class Folder
{
public:
    explicit Folder(const char* path)
        : dir_(::opendir(path))
    {
    }
    ~Folder()
    {
        if (dir_)
            ::closedir(dir_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Plain system calls: a scan reads a file or two of every process, so it has to be cheap.
int64_t numericName(const char* name)
{
    char* end = nullptr;
    const long long value = std::strtoll(name, &end, 10);
    return end != name && *end == '\0' && value > 0 ? value : 0;
}

} // namespace

std::vector<int64_t> processIds()
{
    std::vector<int64_t> ids;
    Folder proc("/proc");
    if (!proc.get())
        return ids;
    while (const dirent* entry = ::readdir(proc.get()))
        if (const int64_t pid = numericName(entry->d_name))
            ids.push_back(pid);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int64_t> childrenOf(int64_t pid)
{
    std::vector<int64_t> children;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/task", static_cast<long long>(pid));
    Folder tasks(path);
    if (!tasks.get())
        return children;
    while (const dirent* task = ::readdir(tasks.get())) {
        if (!numericName(task->d_name))
            continue;
        char list[sizeof path + sizeof task->d_name + 16];
        std::snprintf(list, sizeof list, "%s/%s/children", path, task->d_name);
        const int fd = ::open(list, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        buffer[n > 0 ? n : 0] = '\0';
        for (char* at = buffer; *at;) {
            char* end = nullptr;
            const long long child = std::strtoll(at, &end, 10);
            if (end == at)
                break;
            children.push_back(child);
            at = end;
        }
    }
    return children;
}

QByteArray processEnvironment(int64_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/environ", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray environment;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        environment.append(buffer, n);
    }
    ::close(fd);
    return environment;
}

bool holdsSocket(int64_t pid, uint64_t inode)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/fd", static_cast<long long>(pid));
    Folder descriptors(path);
    if (!descriptors.get())
        return false;
    char wanted[48];
    const int wantedLength
        = std::snprintf(wanted, sizeof wanted, "socket:[%llu]", static_cast<unsigned long long>(inode));
    const int folderFd = ::dirfd(descriptors.get());
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (entry->d_name[0] == '.')
            continue;
        char target[48];
        const ssize_t n = ::readlinkat(folderFd, entry->d_name, target, sizeof target);
        if (n == wantedLength && std::memcmp(target, wanted, static_cast<size_t>(n)) == 0)
            return true;
    }
    return false;
}

} // namespace platform
