#pragma once
// Helpers of the bridge suites: running a task to its end from the test thread, reading bridge
// events with a deadline, and a scripted device link.

#include "events/bridge_event.hpp"
#include "events/damage_loop.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/runtime/race.hpp"
#include "platform/runtime/stop_token.hpp"
#include "support/block_on.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pulsaran::events::testing {

using testkit::block_on;

// The next bridge event, or nothing when none comes within `within`.
inline std::optional<BridgeEvent> next_event(BroadcastReceiver<BridgeEvent>& rx,
                                             std::chrono::milliseconds within = std::chrono::seconds(10)) {
  return block_on([](BroadcastReceiver<BridgeEvent>& r, std::chrono::milliseconds limit) -> Task<std::optional<BridgeEvent>> {
    auto won = co_await race(r.recv(), sleep_for(limit));
    if (won.index() != 0 || !std::get<0>(won)) co_return std::nullopt;
    co_return std::move(*std::get<0>(won));
  }(rx, within));
}

// The next `count` bridge events; fewer when they stop coming.
inline std::vector<BridgeEvent> next_events(BroadcastReceiver<BridgeEvent>& rx, std::size_t count) {
  std::vector<BridgeEvent> events;
  while (events.size() < count) {
    auto event = next_event(rx);
    if (!event) break;
    events.push_back(std::move(*event));
  }
  return events;
}

// Polls `condition` until it holds; false when it still does not after 10 s.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline lol::DamageEvent hit(double damage_pct) {
  lol::DamageEvent event{};
  event.damagePercentage = damage_pct;
  event.maxHealth = 1000.0;
  event.damageAmount = damage_pct * 10.0;
  event.previousHealth = 1000.0;
  event.currentHealth = 1000.0 - event.damageAmount;
  return event;
}

// A device link played by the test: records every vibrate, answers with `failure` when one is
// set, and while closed keeps each command waiting until open() is called.
class ScriptedToy {
 public:
  struct Command {
    std::uint8_t intensity;
    std::uint32_t duration_sec;
    friend bool operator==(const Command&, const Command&) = default;
  };

  SendVibration sender() {
    return [state = state_](std::uint8_t intensity, std::uint32_t duration_sec) {
      return vibrate(state, intensity, duration_sec);
    };
  }

  void close_gate() {
    std::lock_guard lock(state_->mutex);
    state_->gate = StopToken();
  }
  void open_gate() {
    std::lock_guard lock(state_->mutex);
    state_->gate.cancel();
  }
  void fail_with(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->failure = std::move(text);
  }

  // Waits until `count` commands have arrived (waiting or done); false after 10 s.
  bool wait_for_commands(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->commands.size() >= count; });
  }
  std::vector<Command> commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->commands;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Command> commands;
    std::optional<std::string> failure;
    StopToken gate = open();

    static StopToken open() {
      StopToken token;
      token.cancel();
      return token;
    }
  };

  static Task<VibrationResult> vibrate(std::shared_ptr<State> state, std::uint8_t intensity,
                                       std::uint32_t duration_sec) {
    StopToken gate;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(state->mutex);
      state->commands.push_back({intensity, duration_sec});
      gate = state->gate;
      failure = state->failure;
    }
    state->changed.notify_all();
    co_await gate.cancelled();
    if (failure) co_return std::unexpected(*failure);
    co_return VibrationResult{};
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pulsaran::events::testing
