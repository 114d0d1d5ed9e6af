#pragma once

#include <QString>

// What keeps text this process owns on the clipboard once the window has gone.
enum class ClipboardKeeping {
    None, // nothing to keep, or a platform whose clipboard is not shared (tests)
    ServingCopy, // X11: a windowless copy of the program takes the selection over
    StayInBackground, // Wayland: only this connection may hold the selection, so this process stays
};

// The keeping for the windowing platform `platformName` when this process owns clipboard text or not.
ClipboardKeeping clipboardKeepingFor(const QString& platformName, bool ownsText);

// Before the toolkit starts: prepares what staying in the background needs where it may be needed.
void prepareClipboardKeeping(int argc, char* argv[]);

// After the event loop: keeps the clipboard text this process owns, then returns `exitCode`.
int keepClipboardAfterExit(int exitCode);

// Runs the event loop until another program owns the clipboard or `timeoutMs` has passed (never for a
// negative value); true when another program owns it.
bool waitForClipboardLoss(int timeoutMs);
