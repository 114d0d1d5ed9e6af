#pragma once

// The file name of the library that holds Dravel's window, in the program folder.
inline constexpr char desktopLibraryName[] = "libDravelDesktop.so";
// The library's entry point: the whole run of the window (or of the clipboard's serving copy).
inline constexpr char desktopEntryName[] = "dravelDesktopMain";
// The window the library is to show; the command line chooses it, the library shows it.
enum class DesktopWindow : int { Main = 0, RunningTunnels = 1 };
using DesktopEntry = int (*)(int argc, char* argv[], int window);

// Loads the window's library from the program folder and runs it on `window`; a library that cannot
// be loaded is reported on standard error with status 1.
int runDesktop(int argc, char* argv[], DesktopWindow window = DesktopWindow::Main);
