/*
 * Fakes pointer motion and button events through the XTest extension on the X display GDK opened,
 * flushing after each one so the server has it before the caller goes on.
 */
#include "fake_pointer.hpp"

#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

namespace pulsaran::shell::testing {

namespace {

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

}  // namespace

void move_pointer(int root_x, int root_y) {
  // A screen number of -1 means the pointer's current screen.
  XTestFakeMotionEvent(display(), -1, root_x, root_y, CurrentTime);
  XFlush(display());
}

void press_button(int button) {
  XTestFakeButtonEvent(display(), static_cast<unsigned>(button), True, CurrentTime);
  XFlush(display());
}

void release_button(int button) {
  XTestFakeButtonEvent(display(), static_cast<unsigned>(button), False, CurrentTime);
  XFlush(display());
}

}  // namespace pulsaran::shell::testing
