// The rendering backend of the window layer (FLTK), seen from ui.cpp. Only the window layer
// includes this header. All functions run on the main thread and are called only when the
// application is not headless (except BackendOpenDisplay, which decides it).
#pragma once

#include <cstdint>
#include <string>

namespace kv {

class TForm;
class TDialogs;

// Opens the display named by DISPLAY. False (headless) when it cannot be opened.
bool BackendOpenDisplay();
// Watches `fd` and wakes the event wait when it becomes readable.
void BackendWatchFd(int fd);
// Creates the window and the widgets of `form` when missing, places and shows it.
void BackendShowForm(TForm& form);
void BackendHideForm(TForm& form);
// Waits up to `seconds` for window events and handles them; 0 handles what is pending.
void BackendWait(double seconds);
// The dialogs rendered with FLTK.
TDialogs& BackendDialogs();
void BackendBeep();

}  // namespace kv
