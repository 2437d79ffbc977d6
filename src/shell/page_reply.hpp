#pragma once
// The answer to one call from the page: a `Responder` over WebKit's script-message reply.
// Resolve or reject from any thread; the first answer wins and later ones are ignored. A reply
// dropped without an answer rejects the call, so no promise in the page is ever left pending.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <webkit2/webkit2.h>

#include "lib/app_handle.hpp"
#include "shell/gobject_ref.hpp"

namespace pulsaran::shell {

class PageReply final : public app::Responder {
 public:
  // Main thread. Takes its own references on `reply` and `context`.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply() override;
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void resolve(json::JsonValue result) override;
  void resolve_json(std::string result_json) override;
  void reject(std::string message) override;

  bool answered() const { return answered_.load(); }

 private:
  // What answering takes. The answer posted to the main thread releases both there; the
  // destructor only lets go of what no answer has used.
  struct Target {
    WebKitScriptMessageReply* reply;
    GRef<JSCContext> context;
    ~Target();
  };
  enum class Kind { Value, Error };
  // Throws when the answer cannot be posted (memory ran out); the call then stays unanswered, so
  // that the failure can still be answered.
  void answer(Kind kind, std::string text);

  std::mutex answering_;
  std::atomic<bool> answered_{false};
  std::shared_ptr<Target> target_;  // until an answer is on its way
};

}  // namespace pulsaran::shell
