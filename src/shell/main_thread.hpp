#pragma once
// The one way work crosses onto the GTK thread. GTK, WebKit and JavaScriptCore objects may only
// be touched there, so anything a worker thread wants of them (an event for the page, the answer
// to a call, an updater progress message) is posted through here and runs in FIFO order.

#include <functional>

namespace pulsaran::shell {

// Runs `work` once on the GTK main loop, after the work posted before it. Callable from any
// thread, the main thread included (then it runs on a later loop iteration, never inline).
// `work` is destroyed on the main thread too, so it may own main-thread-only objects.
void post_to_main_thread(std::move_only_function<void()> work);

}  // namespace pulsaran::shell
