/*
 * Helps tests drive the GTK main loop and a WebKit view. pump_until and pump_pending turn the
 * default main context, blocking or not. run_in_page starts an asynchronous JavaScript call, then
 * waits with pump_until until its callback fills an outcome that both sides share. test_context
 * builds the program's real context with only its assets swapped for the test page.
 */
#include "page_driver.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace pulsaran::shell::testing {

// Checks done() once more after the loop, so a condition that comes true right at the deadline
// still counts as met.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  // A timer keeps the blocking iteration from sleeping past the deadline.
  const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // Removes the 50 ms timer so it does not keep waking later waits.
  g_source_remove(wake);
  return done();
}

// Never blocks: it stops as soon as no event is pending.
void pump_pending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

std::expected<json::JsonValue, std::string> run_in_page(WebKitWebView* view, std::string_view body,
                                                        std::chrono::milliseconds within) {
  // Starts as the error "no answer", which the callback replaces with a value or a thrown error's
  // text.
  struct Outcome {
    bool done = false;
    std::expected<json::JsonValue, std::string> value = std::unexpected(std::string("no answer"));
  };
  // Shared with the callback, which may still come after a timed-out wait has returned.
  auto outcome = std::make_shared<Outcome>();
  const std::string source(body);
  webkit_web_view_call_async_javascript_function(
      view, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        // Takes ownership of the heap-allocated shared_ptr passed as user data and frees it on
        // return, dropping the callback's share of the outcome.
        std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& out = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value == nullptr) {
          out.value = std::unexpected(std::string(error->message));
          g_error_free(error);
        } else {
          // An undefined result becomes null; any other value is written as unindented JSON text
          // and parsed back into a tree.
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          auto tree = text == nullptr ? json::parse("null") : json::parse(text);
          g_free(text);
          out.value = tree ? std::expected<json::JsonValue, std::string>(std::move(*tree))
                           : std::unexpected(std::string("result is not JSON"));
          g_object_unref(value);
        }
        out.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  // If this times out, the callback can still run later, and the shared outcome keeps what it
  // writes to alive.
  if (!pump_until([&] { return outcome->done; }, within)) {
    return std::unexpected(std::string("the page did not answer in time"));
  }
  return std::move(outcome->value);
}

// Keeps everything build_app_context gives except the asset table.
config::AppContext test_context() {
  config::AppContext context = config::build_app_context();
  context.assets = config::AssetTable(config::shell_test_page());
  return context;
}

}  // namespace pulsaran::shell::testing
