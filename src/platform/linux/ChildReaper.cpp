#include "ChildReaper.h"

#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The waiting thread runs code of this library, which a host may unload at any time: once such a
// thread exists, the library stays mapped until the process ends.
void keepThisLibraryLoaded()
{
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&collectInBackground), &info) == 0 || !info.dli_fname)
            return;
        // Only promotes the object already loaded; a program's own file is not loaded again.
        if (void* self = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            ::dlclose(self);
    });
}

void collect(pid_t pid, int pidfd)
{
    siginfo_t ending{};
    if (pidfd >= 0) {
        // Through the descriptor: should the host have collected the child itself, its id may
        // already belong to another child of the host's.
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &ending, WEXITED) < 0
               && errno == EINTR) { }
        ::close(pidfd);
    } else {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
}

} // namespace

void collectInBackground(pid_t pid, int pidfd)
{
    keepThisLibraryLoaded();
    try {
        std::thread(collect, pid, pidfd).detach();
    } catch (const std::system_error&) {
        // No thread to spare: collect the child now if it has ended, else it stays until we end.
        ::waitpid(pid, nullptr, WNOHANG);
        if (pidfd >= 0)
            ::close(pidfd);
    }
}

} // namespace platform
