/*
 * Drives an EventManager through a damage channel, a ScriptedToy standing in for the device link,
 * a FakeClock and a subscriber to its BridgeEvents. Each test then checks the published events,
 * the toy's recorded commands and the captured logs. A hit yields DamageProcessed, and above the
 * threshold also VibrationSent or Error once the toy answers. The tests pin the lifecycle rules: a
 * start while running or a stop while stopped publishes nothing, stop empties the burst window and
 * ends the loop, and a hit whose command is still pending delays new settings until it completes.
 */
#include "bridge_support.hpp"
#include "events/event_manager.hpp"
#include "fake_clock.hpp"
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace pulsaran::events {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
using testing::hit;
using testing::next_event;
using testing::next_events;
using testing::ScriptedToy;
using Command = ScriptedToy::Command;
using E = BridgeEvent;

constexpr std::string_view target = "pulsaran_lib::events::manager";

// Expected events are built the way the manager publishes them; sent defaults to the 1 s duration
// of the default configuration.
BridgeEvent processed(double hit_pct, double sum, std::optional<std::uint8_t> level) {
  return {E::DamageProcessed{hit_pct, sum, level}};
}
BridgeEvent sent(std::uint8_t level, std::uint32_t duration = 1) { return {E::VibrationSent{level, duration}}; }
const BridgeEvent started{E::Started{}};
const BridgeEvent stopped{E::Stopped{}};

// A bridge with its own damage channel, a scripted toy and a receiver of its events.
struct Bridge {
  // Declared before manager because members are constructed in order and the manager's clock seam
  // reads this clock.
  testing::FakeClock clock;
  EventManager manager{clock.reader()};
  BroadcastSender<lol::DamageEvent> damage_tx = broadcast_channel<lol::DamageEvent>(100).first;
  ScriptedToy toy;
  // Subscribed at construction, before any start, so the first Started is seen; a later subscriber
  // would miss earlier events.
  BroadcastReceiver<BridgeEvent> events = manager.subscribe();

  // Each start hands the manager a new receiver on the same damage channel.
  void start() { block_on(manager.start(damage_tx.subscribe(), toy.sender())); }
  void stop() { block_on(manager.stop()); }
  void send(double damage_pct) { ASSERT_TRUE(damage_tx.send(hit(damage_pct))); }

  // Starts and sends one hit above the threshold whose command the toy holds until open_gate().
  void start_with_a_hit_in_hand(double damage_pct) {
    // The gate is closed before start so the first command waits at the toy; wait_for_commands
    // then shows the hit has reached the toy and is being held there.
    toy.close_gate();
    start();
    send(damage_pct);
    ASSERT_TRUE(toy.wait_for_commands(1));
  }
};

TEST(EventManager, StartAndStopPublishLogAndFlipTheFlag) {
  log::ScopedCapture capture;
  Bridge bridge;
  EXPECT_FALSE(block_on(bridge.manager.is_running()));

  bridge.start();
  EXPECT_TRUE(block_on(bridge.manager.is_running()));
  bridge.start();  // already running: logged, nothing else
  bridge.stop();
  EXPECT_FALSE(block_on(bridge.manager.is_running()));
  bridge.stop();   // already stopped: nothing at all
  bridge.start();

  // A second Started or Stopped would show up here before the last Started.
  EXPECT_EQ(next_events(bridge.events, 3), (std::vector<BridgeEvent>{started, stopped, started}));

  // Expected logs: two Info starts, one Debug "already running", and one Info stop; the second
  // stop logs nothing.
  const auto& sink = capture.sink();
  const auto started_logs = sink.find("Event manager started with burst detection");
  ASSERT_EQ(started_logs.size(), 2u);
  EXPECT_EQ(started_logs[0].level, log::Level::Info);
  EXPECT_EQ(started_logs[0].target, target);
  const auto again = sink.find("Event manager already running");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].level, log::Level::Debug);
  const auto stopped_logs = sink.find("Event manager stopped");
  ASSERT_EQ(stopped_logs.size(), 1u);
  EXPECT_EQ(stopped_logs[0].level, log::Level::Info);
}

TEST(EventManager, StartWhileRunningKeepsTheWindow) {
  Bridge bridge;
  bridge.start();
  bridge.send(1.5);
  ASSERT_EQ(next_events(bridge.events, 2), (std::vector<BridgeEvent>{started, processed(1.5, 1.5, std::nullopt)}));
  // The redundant start keeps the window: 1.5 + 1.0 = 2.5, and (0.5 / 48) × 17 + 3 = 3.18 gives
  // level 3.
  bridge.start();
  bridge.send(1.0);
  EXPECT_EQ(next_event(bridge.events), processed(1.0, 2.5, 3));
}

TEST(EventManager, EmitWithoutReceiverIsLoggedAndDropped) {
  log::ScopedCapture capture;
  EventManager manager;
  // With no subscriber the send fails, and the event is logged at Debug with the channel's error
  // and then dropped.
  manager.emit(BridgeEvent{E::Started{}});
  const auto logs = capture.sink().find("No bridge event receivers");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, log::Level::Debug);
  EXPECT_EQ(logs[0].target, target);
  EXPECT_EQ(*logs[0].field("error"), "channel closed");

  auto late = manager.subscribe();  // sees nothing of what came before
  manager.emit(BridgeEvent{E::Stopped{}});
  EXPECT_EQ(next_event(late), stopped);
}

TEST(EventManager, HitsBecomeEventsLogsAndCommandsInOrder) {
  log::ScopedCapture capture;
  Bridge bridge;
  bridge.start();
  bridge.send(1.5);
  bridge.clock.advance(500ms);
  bridge.send(8.5);
  // The toy reads its failure when a command arrives, so waiting for the first command before
  // fail_with makes only the second command fail.
  ASSERT_TRUE(bridge.toy.wait_for_commands(1));
  bridge.toy.fail_with("Not connected to Lovense");
  // Sent without moving the clock, so the window holds 1.5 + 8.5 + 20 = 30, and 28 / 48 × 17 + 3 =
  // 12.9 gives level 13.
  bridge.send(20.0);

  EXPECT_EQ(next_events(bridge.events, 6), (std::vector<BridgeEvent>{
                                                started,
                                                processed(1.5, 1.5, std::nullopt),
                                                processed(8.5, 10.0, 6),
                                                sent(6),
                                                processed(20.0, 30.0, 13),
                                                {E::Error{"Not connected to Lovense"}},
                                            }));
  EXPECT_EQ(bridge.toy.commands(), (std::vector<Command>{{6, 1}, {13, 1}}));

  const auto& sink = capture.sink();
  const auto below = sink.find("Damage below threshold, skipping vibration");
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].level, log::Level::Debug);
  // Log fields are written with a fraction, 2.0 rather than 2.
  EXPECT_EQ(*below[0].field("hit_pct"), "1.5");
  EXPECT_EQ(*below[0].field("accumulated_pct"), "1.5");
  EXPECT_EQ(*below[0].field("threshold"), "2.0");
  const auto triggered = sink.find("Burst damage triggered vibration");
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(*triggered[0].field("intensity"), "6");
  EXPECT_EQ(*triggered[0].field("duration"), "1");
  EXPECT_EQ(*triggered[0].field("accumulated_pct"), "10.0");
  const auto failed = sink.find("Failed to send vibration command");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Error);
  EXPECT_EQ(*failed[0].field("error"), "Not connected to Lovense");
}

TEST(EventManager, StopEmptiesTheWindowAndStartBeginsAfresh) {
  Bridge bridge;
  bridge.start();
  bridge.send(1.5);
  ASSERT_EQ(next_events(bridge.events, 2).size(), 2u);
  bridge.stop();
  bridge.start();
  // stop emptied the window, so this 1.5 sums to 1.5, not 3.0.
  bridge.send(1.5);
  EXPECT_EQ(next_events(bridge.events, 3),
            (std::vector<BridgeEvent>{stopped, started, processed(1.5, 1.5, std::nullopt)}));
}

TEST(EventManager, StopEndsALoopWaitingForDamageAtOnce) {
  Bridge bridge;
  bridge.start();
  // The running loop holds the only receiver, so the count falling to zero shows the loop has
  // ended.
  ASSERT_EQ(bridge.damage_tx.receiver_count(), 1u);
  bridge.stop();
  // The loop lets go of its receiver when it ends, with no hit needed to wake it.
  EXPECT_TRUE(testing::eventually([&] { return bridge.damage_tx.receiver_count() == 0; }));
}

TEST(EventManager, StartStopStartBeforeAHitHandlesItOnce) {
  Bridge bridge;
  bridge.start();
  bridge.stop();
  bridge.start();
  bridge.send(10.0);
  bridge.send(1.0);  // a second hit marks where the events of the first one must have ended
  // 11.0 gives (9 / 48) × 17 + 3 = 6.19, level 6. Two commands in total show that each hit was
  // handled by one loop only.
  EXPECT_EQ(next_events(bridge.events, 7), (std::vector<BridgeEvent>{started, stopped, started,
                                                                     processed(10.0, 10.0, 6), sent(6),
                                                                     processed(1.0, 11.0, 6), sent(6)}));
  EXPECT_EQ(bridge.toy.commands().size(), 2u);
}

TEST(EventManager, StopWhileAHitWaitsForItsCommandFinishesThatHitOnly) {
  Bridge bridge;
  bridge.start_with_a_hit_in_hand(10.0);

  // Stopped while the 10% hit is still held at the toy.
  bridge.stop();
  bridge.start();    // the stopped run must not come back to life
  bridge.send(1.0);  // the new run takes this one; the stopped run must not
  bridge.toy.open_gate();
  bridge.send(2.0);

  // The hit in hand still finishes (its VibrationSent after Stopped); the stopped run's loop
  // handles nothing after it, so each later hit gives exactly one DamageProcessed.
  std::vector<BridgeEvent> events = next_events(bridge.events, 8);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0], started);
  EXPECT_EQ(events[1], processed(10.0, 10.0, 6));
  EXPECT_EQ(events[2], stopped);
  EXPECT_EQ(events[3], started);
  // After the fourth event, the stopped run's late VibrationSent may interleave with the new run's
  // events, so the rest is checked by counts. The new run starts with an empty window: 1.0 alone
  // stays below the threshold, and 2.0 brings the sum to 3.0, level 3.
  const std::vector<BridgeEvent> rest(events.begin() + 4, events.end());
  const auto count = [&rest](const BridgeEvent& e) { return std::ranges::count(rest, e); };
  EXPECT_EQ(count(sent(6)), 1);
  EXPECT_EQ(count(processed(1.0, 1.0, std::nullopt)), 1);
  EXPECT_EQ(count(processed(2.0, 3.0, 3)), 1);
  EXPECT_EQ(count(sent(3)), 1);
  // Nothing more arrives, so no hit was handled twice.
  EXPECT_EQ(next_event(bridge.events, 200ms), std::nullopt);
  EXPECT_EQ(bridge.toy.commands(), (std::vector<Command>{{6, 1}, {3, 1}}));
}

TEST(EventManager, NewSettingsWaitForTheHitInHandAndApplyFromTheNext) {
  Bridge bridge;
  bridge.start_with_a_hit_in_hand(10.0);

  DamageVibrationConfig longer{};
  longer.vibration_duration_sec = 5;
  std::promise<void> stored;
  // set_config runs on its own task so the test thread can see that it has not finished while the
  // hit is held.
  spawn_task([](EventManager& m, DamageVibrationConfig c, std::promise<void>& done) -> Task<void> {
    co_await m.set_config(c);
    done.set_value();
  }(bridge.manager, longer, stored));
  auto stored_future = stored.get_future();
  EXPECT_EQ(stored_future.wait_for(100ms), std::future_status::timeout);  // held back by the hit in hand

  bridge.toy.open_gate();
  // Once the held hit completes with the old 1 s duration, the stored 5 s applies: the next hit
  // sums to 11.0 and is sent at level 6 for 5 s.
  stored_future.get();
  bridge.send(1.0);
  EXPECT_EQ(next_events(bridge.events, 5),
            (std::vector<BridgeEvent>{started, processed(10.0, 10.0, 6), sent(6, 1), processed(1.0, 11.0, 6),
                                      sent(6, 5)}));
}

TEST(EventManager, FallingBehindSkipsTheLostHitsWithAWarning) {
  log::ScopedCapture capture;
  EventManager manager;  // real clock: each hit stands alone in a zero window
  DamageVibrationConfig alone{};
  alone.burst_window_ms = 0;
  block_on(manager.set_config(alone));
  auto damage_tx = broadcast_channel<lol::DamageEvent>(100).first;
  ScriptedToy toy;
  toy.close_gate();
  block_on(manager.start(damage_tx.subscribe(), toy.sender()));

  // The 50% hit (level 20) blocks the loop at the closed toy while 130 more hits pile up behind
  // it.
  ASSERT_TRUE(damage_tx.send(hit(50.0)));
  ASSERT_TRUE(toy.wait_for_commands(1));
  for (int i = 0; i < 130; ++i) ASSERT_TRUE(damage_tx.send(hit(0.0)));  // the channel keeps 128
  toy.open_gate();

  // The 128 hits still kept are handled, each below the threshold.
  const auto handled = [&capture] { return capture.sink().find("Damage below threshold, skipping vibration").size(); };
  EXPECT_TRUE(testing::eventually([&] { return handled() >= 128; }));
  const auto lagged = capture.sink().find("Lagged behind on damage events");
  // Falling behind is reported once, with the number of hits lost.
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, log::Level::Warn);
  EXPECT_EQ(*lagged[0].field("skipped"), "2");
  block_on(manager.stop());
  // Still exactly 128 after stop: the lost hits are never handled.
  EXPECT_EQ(handled(), 128u);
}

TEST(EventManager, ClosedDamageChannelEndsTheLoopAndLeavesTheFlag) {
  log::ScopedCapture capture;
  EventManager manager;
  {
    // The sender is destroyed at the end of this scope, closing the channel the running loop
    // reads.
    auto [damage_tx, damage_rx] = broadcast_channel<lol::DamageEvent>(100);
    // The temporary ScriptedToy can be destroyed here because its sender keeps a shared pointer to
    // the toy's state.
    block_on(manager.start(std::move(damage_rx), ScriptedToy().sender()));
  }
  EXPECT_TRUE(testing::eventually([&] { return !capture.sink().find("Damage event channel closed").empty(); }));
  const auto closed = capture.sink().find("Damage event channel closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].level, log::Level::Info);
  // The loop ending on its own leaves is_running true; only stop clears it.
  EXPECT_TRUE(block_on(manager.is_running()));
}

}  // namespace
}  // namespace pulsaran::events
