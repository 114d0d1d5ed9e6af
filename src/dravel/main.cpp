#include "ClipboardServer.h"
#include "DesktopLoader.h"
#include "DravelCommands.h"

int main(int argc, char* argv[])
{
    // Help, version and the tunnel commands need no display, nor the toolkit's graphical libraries:
    // those are loaded only for the window and the serving copy of the clipboard.
    DesktopWindow window = DesktopWindow::Main;
    if (!isClipboardServer()) {
        const DravelStart start = runDravelCommandLine(argc, argv);
        if (start.status)
            return *start.status;
        window = start.window;
    }
    return runDesktop(argc, argv, window);
}
