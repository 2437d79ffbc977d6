#pragma once
// The shell as the app suites play it: an emitter that records every event the page would get,
// a responder per call that records its one answer, and a harness that dispatches a call and
// waits for that answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatch_command.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "support/block_on.hpp"

namespace pulsaran::json {
// Failure messages show a JSON tree as its text.
inline void PrintTo(const JsonValue& value, std::ostream* out) { *out << to_string(value); }
}  // namespace pulsaran::json

namespace pulsaran::app::testing {

using namespace std::chrono_literals;

struct Emitted {
  std::string name;
  std::string payload;  // compact JSON
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

inline void PrintTo(const Emitted& e, std::ostream* out) { *out << e.name << " " << e.payload; }

class RecordingEmitter final : public UiEventEmitter {
 public:
  void emit(std::string_view event, json::JsonValue payload) override { (void)emit_json(event, json::to_string(payload)); }

  std::expected<void, std::string> emit_json(std::string_view event, std::string payload) override {
    std::unique_lock lock(mutex_);
    ++attempts_;
    changed_.notify_all();
    // A held emitter keeps the emitting forwarder busy, as a slow page would.
    changed_.wait(lock, [this] { return !held_; });
    if (failure_) return std::unexpected(*failure_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
    return {};
  }

  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  void succeed() {
    std::lock_guard lock(mutex_);
    failure_.reset();
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  // Emit calls so far, delivered or not (a held one counts once it has begun).
  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  bool wait_for_attempts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return attempts_ >= count; });
  }

  // Delivered events, all or those of one name, in order.
  std::vector<Emitted> events(std::string_view name = {}) const {
    std::lock_guard lock(mutex_);
    return select(name);
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& e : events(name)) out.push_back(e.payload);
    return out;
  }

  // Waits until `count` events of `name` (any name when empty) were delivered; returns them all.
  std::vector<Emitted> wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds within = 20s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, within, [&] { return select(name).size() >= count; }))
      ADD_FAILURE() << "the page got " << select(name).size() << " of " << count << " \"" << name << "\" events";
    return select(name);
  }

  // Waits until a delivered event satisfies `match`.
  template <class Match>
  bool wait_until(Match match, std::chrono::milliseconds within = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return std::ranges::any_of(events_, match); });
  }
  bool wait_for_payload(std::string_view name, std::string_view payload, std::chrono::milliseconds within = 20s) {
    return wait_until([&](const Emitted& e) { return e.name == name && e.payload == payload; }, within);
  }

 private:
  std::vector<Emitted> select(std::string_view name) const {
    std::vector<Emitted> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> events_;
  std::size_t attempts_ = 0;
  std::optional<std::string> failure_;
  bool held_ = false;
};

// One call's answer as text: "ok <compact JSON>" or "error <text>", so that a mismatch reads
// plainly in a failure message.
class RecordingResponder final : public Responder {
 public:
  void resolve(json::JsonValue result) override { store("ok " + json::to_string(result)); }
  void resolve_json(std::string result) override { store("ok " + result); }
  void reject(std::string message) override { store("error " + message); }

  std::optional<std::string> wait(std::chrono::milliseconds within = 40s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, within, [this] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  std::size_t answer_count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void store(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

// The records with `message` once there are `count` of them (a forwarder logs after it emits, so
// the page may see a value before its line is written); fewer after 10 s.
inline std::vector<log::Record> wait_for_records(const log::CaptureSink& sink, std::string_view message,
                                                 std::size_t count) {
  for (int i = 0; i < 2000 && sink.find(message).size() < count; ++i) std::this_thread::sleep_for(5ms);
  return sink.find(message);
}

// Stops the watcher's polling task and waits until it has ended (its own log lines, caught by
// `sink`), so that no request is in flight while the test program exits. A stop that came before
// the task began would not stop it, so its start (logged by the start-up task and by the polling
// task itself) is awaited first.
inline void stop_watcher(const AppState& state, const log::CaptureSink& sink) {
  wait_for_records(sink, "Game state watcher started", 2);
  testkit::block_on(state.lol_watcher->stop());
  EXPECT_EQ(wait_for_records(sink, "Game state watcher stopped", 1).size(), 1U);
}

// The shell around one AppState: a registry, a recording emitter and the call path.
struct Shell {
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<StateRegistry> registry = std::make_shared<StateRegistry>();
  AppHandle app{emitter, registry};

  // Starts a call; nullptr when dispatch_command did not take the name.
  std::shared_ptr<RecordingResponder> start(std::string command, std::string_view args_json = "{}") {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    auto responder = std::make_shared<RecordingResponder>();
    const bool handled = dispatch_command(app, Invocation{std::move(command), args ? *args : json::JsonValue(), responder});
    return handled ? responder : nullptr;
  }

  // Calls and waits for the answer.
  std::string call(std::string command, std::string_view args_json = "{}") {
    const std::string name = command;
    auto responder = start(std::move(command), args_json);
    if (!responder) return "not handled";
    auto answer = responder->wait();
    if (!answer) return "no answer from " + name;
    EXPECT_EQ(responder->answer_count(), 1U) << name;
    return *answer;
  }
};

}  // namespace pulsaran::app::testing
