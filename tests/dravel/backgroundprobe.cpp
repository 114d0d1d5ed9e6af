// A program that splits off a waiter the way Dravel does and then, by its first argument:
//   background  prints "before", goes on in the background with exit code 7, prints "after", lingers
//   stay        lingers in the foreground
//   exit        prints "program" and exits with 5
//   killed      ends by SIGKILL
// It writes its own process id to the file named by the second argument before it lingers.
#include "BackgroundRun.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void writePid(const char* path)
{
    if (FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const char* mode = argv[1];
    startWaiter();
    if (std::strcmp(mode, "exit") == 0) {
        std::printf("program");
        return 5;
    }
    if (std::strcmp(mode, "killed") == 0)
        ::raise(SIGKILL);
    if (std::strcmp(mode, "background") == 0) {
        std::printf("before");
        if (!continueInBackground(7))
            return 3;
        std::printf("after");
        std::fflush(stdout);
    }
    writePid(argv[2]);
    ::sleep(30); // the test stops it long before
    return 0;
}
