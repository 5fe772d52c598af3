#pragma once
// Messages of the start-up modes to the user: always on stderr, and in a message box when a
// display is available (the supervisor has no window of its own).

// True when a window can be shown: a display is set and Qt is not told to draw offscreen.
bool DisplayAvailable();

// Shows string-table text `stringId` with the application title as caption.
void ShowStartupMessage(int stringId);
