/*
 * Registers the window commands, which ask the getter for the window on each call because it may
 * not exist yet or may already be closed.
 */
#include "shell/facilities/facilities.hpp"
#include "shell/window.hpp"

namespace pulsaran::shell {

void add_window_facility(FacilityTable& table, std::function<MainWindow*()> window) {
  table.add("plugin:window|start_dragging", [window](FacilityCall call) {
    MainWindow* current = window();
    // Only start_dragging fails without a window, and a failed drag start passes its error to the
    // page.
    if (current == nullptr) return call.responder->reject("The window is closed");
    if (auto started = current->start_dragging(); !started) return call.responder->reject(std::move(started.error()));
    call.responder->resolve(nullptr);
  });
  table.add("plugin:window|minimize", [window](FacilityCall call) {
    // With no window, minimize still resolves with null.
    if (MainWindow* current = window()) current->minimize();
    call.responder->resolve(nullptr);
  });
  table.add("plugin:window|close", [window](FacilityCall call) {
    // The answer is on its way first; the page goes away with the window.
    call.responder->resolve(nullptr);
    if (MainWindow* current = window()) current->close();
  });
}

}  // namespace pulsaran::shell
