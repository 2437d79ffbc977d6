// The bridge against a real LovenseClient connected to the scripted toy service: hits become
// Socket.IO toy commands on the peer, and bridge events in the order they happen.

#include "bridge_support.hpp"
#include "events/event_manager.hpp"
#include "fake_clock.hpp"
#include "lovense/client.hpp"
#include "platform/json/json.hpp"
#include "lovense/toy_service_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace pulsaran::events {
namespace {

using namespace std::chrono_literals;
using lovense::ConnectionStatus;
using lovense::LovenseClient;
using lovense::LovenseEvent;
using testing::block_on;
using testing::hit;
using testing::next_event;
using E = BridgeEvent;

// Waits until the client's toys are connected; false when that does not happen within 10 s.
bool wait_until_connected(BroadcastReceiver<LovenseEvent>& events) {
  return block_on([](BroadcastReceiver<LovenseEvent>& rx) -> Task<bool> {
    for (;;) {
      auto next = co_await race(rx.recv(), sleep_for(10s));
      if (next.index() != 0 || !std::get<0>(next)) co_return false;
      const auto* status = std::get_if<LovenseEvent::StatusChanged>(&std::get<0>(next)->value);
      if (status && status->status == ConnectionStatus::Connected) co_return true;
    }
  }(events));
}

class BridgeWithToyService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started());
    client_ = std::make_shared<LovenseClient>(lovense::LovenseConfig(peer_.base_url()));
    auto client_events = client_->subscribe();
    const auto connected = block_on(client_->connect());
    ASSERT_TRUE(connected) << connected.error().to_string();
    ASSERT_TRUE(wait_until_connected(client_events));
  }

  void TearDown() override {
    if (client_) block_on(client_->disconnect());
  }

  // The data of the toy commands the peer received, once there are `count` of them.
  std::vector<json::JsonValue> commands(std::size_t count) {
    std::vector<json::JsonValue> data;
    for (const auto& record : peer_.wait_for("command", count)) data.push_back(*record.find("data"));
    return data;
  }

  // Paired as soon as the client asks for its QR code.
  lovense::testing::ToyServicePeer peer_{{"--qr", "raw", "--pair-after", "0"}};
  std::shared_ptr<LovenseClient> client_;
};

json::JsonValue vibrate_command(int level, std::uint32_t seconds) {
  return json::JsonObject{{"command", "Function"},
                          {"action", "Vibrate:" + std::to_string(level)},
                          {"timeSec", seconds},
                          {"apiVer", 1}};
}

TEST_F(BridgeWithToyService, HitsAboveTheThresholdReachTheToysWithTheConfiguredDuration) {
  testing::FakeClock clock;
  EventManager bridge(clock.reader());
  DamageVibrationConfig config{};
  config.vibration_duration_sec = 3;
  block_on(bridge.set_config(config));
  auto damage_tx = broadcast_channel<lol::DamageEvent>(100).first;
  auto events = bridge.subscribe();
  block_on(bridge.start(damage_tx.subscribe(), client_));
  EXPECT_EQ(next_event(events), BridgeEvent{E::Started{}});

  // The worked example: each hit is handled before the clock moves on to the next one.
  const struct {
    std::chrono::milliseconds at;
    double damage_pct;
    double sum;
    std::optional<std::uint8_t> level;
  } hits[] = {{0ms, 1.5, 1.5, std::nullopt}, {500ms, 8.5, 10.0, 6}, {2200ms, 16.0, 24.5, 11}, {2500ms, 40.0, 64.5, 20}};
  for (const auto& h : hits) {
    SCOPED_TRACE(h.damage_pct);
    clock.set(h.at);
    ASSERT_TRUE(damage_tx.send(hit(h.damage_pct)));
    EXPECT_EQ(next_event(events), (BridgeEvent{E::DamageProcessed{h.damage_pct, h.sum, h.level}}));
    if (!h.level) continue;
    EXPECT_EQ(next_event(events), (BridgeEvent{E::VibrationSent{*h.level, 3}}));
  }
  EXPECT_EQ(commands(3), (std::vector<json::JsonValue>{vibrate_command(6, 3), vibrate_command(11, 3),
                                                       vibrate_command(20, 3)}));

  // The run keeps its client: once that is disconnected, each hit reports the device link's error.
  block_on(client_->disconnect());
  ASSERT_TRUE(damage_tx.send(hit(1.0)));
  EXPECT_EQ(next_event(events), (BridgeEvent{E::DamageProcessed{1.0, 65.5, 20}}));
  EXPECT_EQ(next_event(events), (BridgeEvent{E::Error{"Not connected to Lovense"}}));

  block_on(bridge.stop());
  EXPECT_EQ(next_event(events), BridgeEvent{E::Stopped{}});
  EXPECT_EQ(peer_.records("command").size(), 3u);
}

TEST_F(BridgeWithToyService, HitsInQuickSuccessionAreEachSentInTurn) {
  EventManager bridge;
  auto damage_tx = broadcast_channel<lol::DamageEvent>(100).first;
  auto events = bridge.subscribe();
  block_on(bridge.start(damage_tx.subscribe(), client_));
  for (const double pct : {26.0, 26.0, 10.0}) ASSERT_TRUE(damage_tx.send(hit(pct)));

  // One hit at a time: each one's DamageProcessed and VibrationSent before the next one's.
  const std::vector<BridgeEvent> expected = {
      {E::Started{}},
      {E::DamageProcessed{26.0, 26.0, 12}}, {E::VibrationSent{12, 1}},
      {E::DamageProcessed{26.0, 52.0, 20}}, {E::VibrationSent{20, 1}},
      {E::DamageProcessed{10.0, 62.0, 20}}, {E::VibrationSent{20, 1}},
  };
  EXPECT_EQ(testing::next_events(events, expected.size()), expected);
  EXPECT_EQ(commands(3), (std::vector<json::JsonValue>{vibrate_command(12, 1), vibrate_command(20, 1),
                                                       vibrate_command(20, 1)}));
  block_on(bridge.stop());
}

}  // namespace
}  // namespace pulsaran::events
