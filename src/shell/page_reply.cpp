#include "shell/page_reply.hpp"

#include "shell/guarded.hpp"
#include "shell/main_thread.hpp"

#include <utility>

namespace pulsaran::shell {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : target_(std::make_shared<Target>(webkit_script_message_reply_ref(reply), GRef<JSCContext>::retain(context))) {}

PageReply::Target::~Target() {
  if (reply != nullptr) webkit_script_message_reply_unref(reply);
}

PageReply::~PageReply() {
  // A destructor must not throw, and this one allocates.
  if (answered_.load()) return;
  guarded("an unanswered call", [this] { answer(Kind::Error, "The call ended without an answer"); });
}

void PageReply::resolve(json::JsonValue result) { answer(Kind::Value, json::to_string(result)); }

void PageReply::resolve_json(std::string result_json) { answer(Kind::Value, std::move(result_json)); }

void PageReply::reject(std::string message) { answer(Kind::Error, std::move(message)); }

void PageReply::answer(Kind kind, std::string text) {
  const std::lock_guard lock(answering_);
  if (answered_.load()) return;
  // The posted work answers and then releases the reply and the JavaScriptCore context on the
  // main thread: WebKit's reply must never be finished on a worker. It shares them until then,
  // so that if posting fails they are still here for the answer that reports the failure.
  post_to_main_thread([kind, text = std::move(text), target = target_] {
    if (kind == Kind::Value) {
      JSCValue* value = jsc_value_new_from_json(target->context.get(), text.c_str());
      webkit_script_message_reply_return_value(target->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(target->reply, text.c_str());
    }
    webkit_script_message_reply_unref(std::exchange(target->reply, nullptr));
    target->context = {};
  });
  answered_.store(true);
  target_.reset();
}

}  // namespace pulsaran::shell
