#include "shell/page_reply.hpp"

#include "shell/guarded.hpp"
#include "shell/main_thread.hpp"

namespace pulsaran::shell {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : target_{webkit_script_message_reply_ref(reply), GRef<JSCContext>::retain(context)} {}

PageReply::~PageReply() {
  // A destructor must not throw, and this one allocates.
  if (answered_.load()) return;
  guarded("an unanswered call", [this] { answer(Kind::Error, "The call ended without an answer"); });
}

void PageReply::resolve(json::JsonValue result) { answer(Kind::Value, json::to_string(result)); }

void PageReply::resolve_json(std::string result_json) { answer(Kind::Value, std::move(result_json)); }

void PageReply::reject(std::string message) { answer(Kind::Error, std::move(message)); }

void PageReply::answer(Kind kind, std::string text) {
  if (answered_.exchange(true)) return;
  // The reply and the JavaScriptCore context move into the posted work, which answers and then
  // releases them on the main thread: WebKit's reply must never be finished on a worker.
  post_to_main_thread([kind, text = std::move(text), target = std::move(target_)]() mutable {
    if (kind == Kind::Value) {
      JSCValue* value = jsc_value_new_from_json(target.context.get(), text.c_str());
      webkit_script_message_reply_return_value(target.reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(target.reply, text.c_str());
    }
    webkit_script_message_reply_unref(target.reply);
  });
}

}  // namespace pulsaran::shell
