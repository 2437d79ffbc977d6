/*
 * Registers listen and unlisten, which raise or lower the page link's count for a named event. A
 * name that is missing, not a string, empty or holding any other character is rejected, and the
 * count stays as it was.
 */
#include <algorithm>

#include "shell/facilities/facilities.hpp"

namespace pulsaran::shell {

namespace {

// Names the page may listen to: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  // Only ASCII letters and digits pass, so "a.b", "a b" or an accented letter is refused.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// `command` appears only in argument errors, as "listen" or "unlisten".
Facility subscription(std::string command, std::shared_ptr<PageLink> page, bool listen) {
  return [command = std::move(command), page = std::move(page), listen](FacilityCall call) {
    auto event = text_argument(call.args, "event", command);
    if (!event) return call.responder->reject(std::move(event.error()));
    if (!valid_event_name(*event)) {
      return call.responder->reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    if (listen) {
      // Listens are counted, so two listens need two unlistens before delivery stops.
      page->listen(*event);
    } else {
      page->unlisten(*event);
    }
    // Unlistening a name that was never listened to also resolves with null.
    call.responder->resolve(nullptr);
  };
}

}  // namespace

void add_event_facility(FacilityTable& table, std::shared_ptr<PageLink> page) {
  table.add("plugin:event|listen", subscription("listen", page, true));
  table.add("plugin:event|unlisten", subscription("unlisten", page, false));
}

}  // namespace pulsaran::shell
