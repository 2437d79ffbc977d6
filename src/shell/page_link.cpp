/*
 * Serialises payloads to JSON on the caller's thread and posts them to the main thread. There,
 * events are run as scripts only if the page listens to them, while channel messages skip that
 * check. Scripts go to whatever view is attached. Attaching or detaching a view forgets all
 * listeners, and with no view every script is dropped.
 */
#include "shell/page_link.hpp"

#include "shell/main_thread.hpp"

namespace pulsaran::shell {

namespace {

// JSON string encoding turns the event name into a valid JavaScript string literal.
std::string quoted(std::string_view text) { return json::to_string(json::JsonValue(text)); }

// For channel 7 and {"event":"Finished"} this gives
// window.__PULSARAN__._send(7,{"event":"Finished"}).
std::string channel_script(std::uint32_t channel, const json::JsonValue& message) {
  return "window.__PULSARAN__._send(" + std::to_string(channel) + "," + json::to_string(message) + ")";
}

}  // namespace

void PageLink::emit(std::string_view event, json::JsonValue payload) {
  // The captured shared pointer keeps the link alive until the posted work runs. The listener
  // check happens at delivery, not here.
  post_to_main_thread([self = shared_from_this(), event = std::string(event), text = json::to_string(payload)] {
    self->deliver_event(event, text);
  });
}

std::expected<void, std::string> PageLink::emit_json(std::string_view event, std::string payload_json) {
  post_to_main_thread([self = shared_from_this(), event = std::string(event), text = std::move(payload_json)] {
    self->deliver_event(event, text);
  });
  // Always reports success, since the payload text is not parsed or checked here.
  return {};
}

void PageLink::send_to_channel(std::uint32_t channel, json::JsonValue message) {
  post_to_main_thread([self = shared_from_this(), script = channel_script(channel, message)] { self->run_script(script); });
}

void PageLink::send_to_channel_here(std::uint32_t channel, const json::JsonValue& message) {
  // No posting here, so this must run on the main thread, and it can arrive ahead of earlier
  // send_to_channel calls still queued.
  run_script(channel_script(channel, message));
}

void PageLink::attach(WebKitWebView* view) {
  view_ = view;
  // Listens belonged to the old view's document, so a newly attached view starts with none.
  listeners_.clear();
}

void PageLink::detach() {
  view_ = nullptr;
  listeners_.clear();
}

void PageLink::listen(std::string_view event) { ++listeners_[std::string(event)]; }

void PageLink::unlisten(std::string_view event) {
  const auto it = listeners_.find(std::string(event));
  // An unknown name is ignored, and a count reaching zero removes the entry so listening() turns
  // false.
  if (it != listeners_.end() && --it->second == 0) listeners_.erase(it);
}

bool PageLink::listening(std::string_view event) const { return listeners_.contains(std::string(event)); }

void PageLink::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!listening(event)) return;
  // JSON text is a valid JavaScript expression, so the payload goes in as written.
  run_script("window.__PULSARAN__._emit(" + quoted(event) + "," + payload_json + ")");
}

void PageLink::run_script(const std::string& script) {
  // With no view, the script is silently dropped. Passing no callback means the evaluation's
  // result and errors are never seen.
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace pulsaran::shell
