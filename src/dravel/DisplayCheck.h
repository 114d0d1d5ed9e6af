#pragma once

// True when the toolkit will find a display to open a window on: a platform named by the user
// (-platform NAME or QT_QPA_PLATFORM) is taken as given, a Wayland display as named, and an X
// display only when a connection to it can be made. Asked before the toolkit starts, because the
// toolkit ends the program when it finds none.
bool displayAvailable(int argc, char* argv[]);
