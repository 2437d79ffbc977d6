#pragma once
// The shell's road to the page for everything it was not asked for: named events (the program's
// `UiEventEmitter`) and channel messages (the updater's progress). Callable from any thread; the
// JSON is written on the caller's thread and the script runs on the GTK thread.
//
// Only events that the page listens to ("plugin:event|listen") are delivered: the others would
// find no handler there anyway, and this keeps a busy match from evaluating scripts for nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "lib/app_handle.hpp"
#include "platform/json/json.hpp"

namespace pulsaran::shell {

class PageLink final : public app::UiEventEmitter, public std::enable_shared_from_this<PageLink> {
 public:
  static std::shared_ptr<PageLink> create() { return std::shared_ptr<PageLink>(new PageLink()); }

  // Any thread.
  void emit(std::string_view event, json::JsonValue payload) override;
  // The program's records arrive already written, in their declared key order: passed on as is.
  std::expected<void, std::string> emit_json(std::string_view event, std::string payload_json) override;
  void send_to_channel(std::uint32_t channel, json::JsonValue message);

  // Main thread only. The view is not owned: the window detaches it before destroying it.
  void attach(WebKitWebView* view);
  void detach();
  void listen(std::string_view event);
  void unlisten(std::string_view event);
  // A new document has no handlers: forget what the previous one listened to.
  void forget_listeners() { listeners_.clear(); }
  bool listening(std::string_view event) const;
  // `send_to_channel` for work that already runs on the main thread.
  void send_to_channel_here(std::uint32_t channel, const json::JsonValue& message);

 private:
  PageLink() = default;
  void deliver_event(const std::string& event, const std::string& payload_json);
  void run_script(const std::string& script);

  WebKitWebView* view_ = nullptr;
  std::unordered_map<std::string, std::uint32_t> listeners_;  // event name -> active listens
};

}  // namespace pulsaran::shell
