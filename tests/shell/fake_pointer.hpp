#pragma once
// A real pointer for the window tests: XTest input through the X server, so that the window
// manager and GTK see it like a user's mouse. (Kept apart: X11's macros clash with C++ names.)

namespace pulsaran::shell::testing {

void move_pointer(int root_x, int root_y);
void press_button(int button);
void release_button(int button);

}  // namespace pulsaran::shell::testing
