#include "platform/ProgramFolder.h"

// A library that reports the folder it was loaded from, as the plug-in does.
extern "C" __attribute__((visibility("default"))) void folderOfThisLibrary(QString* out)
{
    *out = platform::programFolder();
}
