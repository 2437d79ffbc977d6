#pragma once
// What the desktop shell hands the program: a way to push events to the page, the values
// registered at setup, and one invocation per call from the page. The shell (src/shell)
// implements these; everything in src/lib runs headless behind them.

#include "platform/json/json.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace pulsaran::app {

// Pushes a named event with a JSON payload to the page. Callable from any thread; events of one
// name reach the page in the order they were emitted.
class UiEventEmitter {
 public:
  virtual ~UiEventEmitter() = default;
  virtual void emit(std::string_view event, json::JsonValue payload) = 0;

  // Emits a payload already written as JSON text, keeping the writer's key order (a record's
  // declared order, which a JsonValue object would sort), and tells whether the shell took it:
  // the display text of its error otherwise. The default hands the parsed tree to emit().
  virtual std::expected<void, std::string> emit_json(std::string_view event, std::string payload_json) {
    auto tree = json::parse(payload_json);
    if (!tree) return std::unexpected(tree.error().to_string());
    emit(event, std::move(*tree));
    return {};
  }
};

// Values registered once at setup and handed to commands by type.
class StateRegistry {
 public:
  // Registers `value` under its type; false (and nothing changes) when that type already has one.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The value registered for T, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The application handle that commands and tasks hold; copies share the same shell.
struct AppHandle {
  std::shared_ptr<UiEventEmitter> emitter;
  std::shared_ptr<StateRegistry> registry;

  void emit(std::string_view event, json::JsonValue payload) const { emitter->emit(event, std::move(payload)); }
  std::expected<void, std::string> emit_json(std::string_view event, std::string payload_json) const {
    return emitter->emit_json(event, std::move(payload_json));
  }
};

// The page's side of one call. It is answered once (resolve, resolve_json or reject), from any
// thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(json::JsonValue result) = 0;
  // The result already written as JSON text (keys in the writer's order, see emit_json). The
  // default resolves with the parsed tree.
  virtual void resolve_json(std::string result_json) {
    auto tree = json::parse(result_json);
    if (tree) resolve(std::move(*tree));
    else reject(tree.error().to_string());
  }
  // The error reaches the page as one JSON string.
  virtual void reject(std::string message) = 0;
};

struct Invocation {
  std::string command;
  json::JsonValue args;  // the page's argument object
  std::shared_ptr<Responder> responder;
};

}  // namespace pulsaran::app
