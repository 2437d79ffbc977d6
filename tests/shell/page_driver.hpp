#pragma once
// Drives the real window from a test: turns the GTK main loop until something holds, and runs
// script in the page, awaiting its promise. Every wait is bounded; a wait that runs out fails the
// test instead of hanging it.

#include <chrono>
#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "platform/json/json.hpp"

namespace pulsaran::json {
// Test failures show JSON values as JSON.
inline void PrintTo(const JsonValue& value, std::ostream* out) { *out << to_string(value); }
}  // namespace pulsaran::json

namespace pulsaran::config {
// The test page (tests/shell/fixtures/page), embedded with the shell's real page script.
const AssetBundle& shell_test_page();
}  // namespace pulsaran::config

namespace pulsaran::shell::testing {

inline constexpr std::chrono::seconds kPatience{20};

// Turns the main loop until `done()` holds or `within` has passed; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds within = kPatience);

// Turns the main loop for every event that is ready, without waiting.
void pump_pending();

// Runs `body` as the body of an async function in the page's main world and returns its result
// as JSON (undefined as null), or the text of what it threw.
std::expected<json::JsonValue, std::string> run_in_page(WebKitWebView* view, std::string_view body,
                                                        std::chrono::milliseconds within = kPatience);

// The program's context with the test page in place of the embedded UI.
config::AppContext test_context();

}  // namespace pulsaran::shell::testing
