#include "shell/main_thread.hpp"

#include <glib.h>

#include "shell/guarded.hpp"

namespace pulsaran::shell {

namespace {

using Work = std::move_only_function<void()>;

gboolean run_work(gpointer data) noexcept {
  guarded("main-thread work", [data] { (*static_cast<Work*>(data))(); });
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) noexcept { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main_thread(std::move_only_function<void()> work) {
  // Above redraws (G_PRIORITY_HIGH_IDLE + 20), so answers and events are not held back by
  // painting, yet below input and I/O events.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_work, new Work(std::move(work)), destroy_work);
}

}  // namespace pulsaran::shell
