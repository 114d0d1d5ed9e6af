#include "ClipboardServer.h"
#include "DesktopLoader.h"
#include "DravelCommands.h"

int main(int argc, char* argv[])
{
    // Help, version and the tunnel commands need no display, nor the toolkit's graphical libraries:
    // those are loaded only for the window and the serving copy of the clipboard.
    if (!isClipboardServer())
        if (const std::optional<int> status = runDravelCommandLine(argc, argv))
            return *status;
    return runDesktop(argc, argv);
}
