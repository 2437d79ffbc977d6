// The UI event forwarders on channels of their own: the event table (names and payloads), the
// log line of every value, emit failures, lags that no longer end a forwarder, and the end at a
// closed channel.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <algorithm>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "lib/forwarders.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::app {
namespace {

using namespace std::chrono_literals;
using events::BridgeEvent;
using lovense::LovenseEvent;
using testing::Emitted;
using testing::Shell;

// Runs a forwarder as its starter does and tells when it has ended.
std::future<void> run(Task<void> forwarder) {
  // co_spawn with use_future runs the forwarder on the shared runtime's executor; the future
  // becomes ready when the coroutine returns, and get() would rethrow an exception it ended with.
  return boost::asio::co_spawn(AsyncRuntime::instance().executor(), std::move(forwarder), boost::asio::use_future);
}

// Polls `condition` until it holds; false after 10 s.
template <class Condition>
bool eventually(Condition condition) {
  // 2000 polls of 5 ms give the 10 s bound; the condition is checked once more for the result.
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

// "LEVEL message field=value ..." of the records with `message`, once there are `count` of them.
std::vector<std::string> lines(const log::CaptureSink& sink, std::string_view message, std::size_t count = 1) {
  // Every record must have the pulsaran_lib target; its fields are added in the record's own
  // order.
  std::vector<std::string> out;
  for (const auto& r : testing::wait_for_records(sink, message, count)) {
    EXPECT_EQ(r.target, "pulsaran_lib");
    std::string line = std::string(log::level_name(r.level)) + " " + r.message;
    for (const auto& [name, value] : r.fields) line += " " + name + "=" + value;
    out.push_back(line);
  }
  return out;
}

// Only amount and percentage are set; the other fields print as zeros, as the payload after the
// failed emits shows.
lol::DamageEvent hit(double amount, double percentage = 0) {
  lol::DamageEvent e;
  e.damageAmount = amount;
  e.damagePercentage = percentage;
  return e;
}

// A fixed in-game state that varies only in gameTime; unset optional fields are sent as null.
lol::GameState state_at(double game_time) {
  lol::GameState s;
  s.inGame = true;
  s.championName = "Annie";
  s.level = 3;
  s.currentHealth = 500.0;
  s.maxHealth = 1000.0;
  s.healthPercentage = 50.0;
  s.gameTime = game_time;
  return s;
}

// Each state and damage value is sent as its full record. Doubles keep a ".0" while the timestamp
// stays an integer.
TEST(Forwarders, GameStatesAndDamageReachThePageAsTheirRecords) {
  log::ScopedCapture capture;
  Shell shell;
  auto [state_tx, state_rx] = broadcast_channel<lol::GameState>(16);
  auto [damage_tx, damage_rx] = broadcast_channel<lol::DamageEvent>(100);
  auto states = run(forward_game_state(shell.app, std::move(state_rx)));
  auto damage = run(forward_damage_events(shell.app, std::move(damage_rx)));

  ASSERT_TRUE(state_tx.send(state_at(12.5)));
  // A default GameState goes out with inGame false and all other fields null.
  ASSERT_TRUE(state_tx.send(lol::GameState{}));
  ASSERT_TRUE(damage_tx.send({.damageAmount = 150.5, .damagePercentage = 15.05, .previousHealth = 1000,
                              .currentHealth = 849.5, .maxHealth = 1000, .timestamp = 1700000000123}));

  EXPECT_EQ(shell.emitter->wait_for("lol:gamestate", 2),
            (std::vector<Emitted>{
                {"lol:gamestate", R"({"inGame":true,"summonerName":null,"championName":"Annie","championIconUrl":null,)"
                                  R"("level":3,"currentHealth":500.0,"maxHealth":1000.0,"healthPercentage":50.0,)"
                                  R"("gameMode":null,"gameTime":12.5,"mapName":null})"},
                {"lol:gamestate", R"({"inGame":false,"summonerName":null,"championName":null,"championIconUrl":null,)"
                                  R"("level":null,"currentHealth":null,"maxHealth":null,"healthPercentage":null,)"
                                  R"("gameMode":null,"gameTime":null,"mapName":null})"}}));
  EXPECT_EQ(shell.emitter->wait_for("lol:damage", 1),
            (std::vector<Emitted>{{"lol:damage", R"({"damageAmount":150.5,"damagePercentage":15.05,"previousHealth":1000.0,)"
                                                 R"("currentHealth":849.5,"maxHealth":1000.0,"timestamp":1700000000123})"}}));
  EXPECT_EQ(lines(capture.sink(), "Damage event emitted"),
            std::vector<std::string>{"DEBUG Damage event emitted amount=150.5 percentage=15.05"});
}

// Seven events map onto four event names. The order across names holds because a single forwarder
// emits them in turn.
TEST(Forwarders, LovenseEventsBecomeTheirFourEvents) {
  log::ScopedCapture capture;
  Shell shell;
  auto [tx, rx] = broadcast_channel<LovenseEvent>(100);
  auto forwarder = run(forward_lovense_events(shell.app, std::move(rx)));

  // The toy's empty optionals appear as null toyType and battery in the payload.
  const lovense::Toy toy{"t1", "Lush 3", std::nullopt, "Mine", true, std::nullopt};
  const std::vector<LovenseEvent> sent = {
      {LovenseEvent::StatusChanged{lovense::ConnectionStatus::Connecting}},
      {LovenseEvent::StatusChanged{lovense::ConnectionStatus::WaitingForQrScan}},
      {LovenseEvent::QrCode{"data:image/jpeg;base64,/9j/"}},
      {LovenseEvent::DevicesUpdated{{toy}}},
      {LovenseEvent::DevicesUpdated{{}}},
      {LovenseEvent::Error{"bad frame"}},
      {LovenseEvent::StatusChanged{lovense::ConnectionStatus::Connected}},
  };
  for (const auto& e : sent) ASSERT_TRUE(tx.send(e));

  EXPECT_EQ(shell.emitter->wait_for("", sent.size()),
            (std::vector<Emitted>{
                {"lovense:status", R"("Connecting")"},
                {"lovense:status", R"("WaitingForQrScan")"},
                {"lovense:qrcode", R"("data:image/jpeg;base64,/9j/")"},
                {"lovense:devices", R"([{"id":"t1","name":"Lush 3","toyType":null,"nickname":"Mine","connected":true,"battery":null}])"},
                {"lovense:devices", "[]"},
                {"lovense:error", R"("bad frame")"},
                {"lovense:status", R"("Connected")"},
            }));
  // Status changes log at INFO with the status, the QR code at DEBUG without its data, device
  // lists at INFO with toy_count, and errors at ERROR.
  EXPECT_EQ(lines(capture.sink(), "Lovense status changed", 3),
            (std::vector<std::string>{"INFO Lovense status changed status=Connecting",
                                      "INFO Lovense status changed status=WaitingForQrScan",
                                      "INFO Lovense status changed status=Connected"}));
  EXPECT_EQ(lines(capture.sink(), "QR code received"), std::vector<std::string>{"DEBUG QR code received"});
  EXPECT_EQ(lines(capture.sink(), "Devices updated", 2),
            (std::vector<std::string>{"INFO Devices updated toy_count=1", "INFO Devices updated toy_count=0"}));
  EXPECT_EQ(lines(capture.sink(), "Lovense error"), std::vector<std::string>{"ERROR Lovense error error=bad frame"});
}

// Bridge events keep their {"type", "data"} form; Started and Stopped carry no data, and an empty
// intensity is sent as null.
TEST(Forwarders, BridgeEventsKeepTheirJsonAndLogByKind) {
  log::ScopedCapture capture;
  Shell shell;
  auto [tx, rx] = broadcast_channel<BridgeEvent>(32);
  auto forwarder = run(forward_bridge_events(shell.app, std::move(rx)));

  for (const BridgeEvent& e : std::vector<BridgeEvent>{
           {BridgeEvent::Started{}},
           {BridgeEvent::DamageProcessed{1.5, 1.5, std::nullopt}},
           {BridgeEvent::DamageProcessed{10.0, 11.5, 7}},
           {BridgeEvent::VibrationSent{7, 1}},
           {BridgeEvent::Error{"Not connected to Lovense"}},
           {BridgeEvent::Stopped{}},
       })
    ASSERT_TRUE(tx.send(e));

  shell.emitter->wait_for("bridge:event", 6);
  EXPECT_EQ(shell.emitter->payloads("bridge:event"),
            (std::vector<std::string>{
                R"({"type":"Started"})",
                R"({"type":"DamageProcessed","data":{"hit_damage_pct":1.5,"accumulated_damage_pct":1.5,"intensity":null}})",
                R"({"type":"DamageProcessed","data":{"hit_damage_pct":10.0,"accumulated_damage_pct":11.5,"intensity":7}})",
                R"({"type":"VibrationSent","data":{"intensity":7,"duration_sec":1}})",
                R"({"type":"Error","data":{"message":"Not connected to Lovense"}})",
                R"({"type":"Stopped"})",
            }));
  EXPECT_EQ(lines(capture.sink(), "Bridge started"), std::vector<std::string>{"INFO Bridge started"});
  // Below the threshold the level is left out of the line, not written as empty.
  EXPECT_EQ(lines(capture.sink(), "Damage processed", 2),
            (std::vector<std::string>{"DEBUG Damage processed hit_pct=1.5 accumulated_pct=1.5",
                                      "DEBUG Damage processed hit_pct=10.0 accumulated_pct=11.5 intensity=7"}));
  EXPECT_EQ(lines(capture.sink(), "Vibration sent"), std::vector<std::string>{"DEBUG Vibration sent intensity=7 duration_sec=1"});
  EXPECT_EQ(lines(capture.sink(), "Bridge error"), std::vector<std::string>{"ERROR Bridge error error=Not connected to Lovense"});
  EXPECT_EQ(lines(capture.sink(), "Bridge stopped"), std::vector<std::string>{"INFO Bridge stopped"});
}

// Every emit fails. Seven values go to the four forwarders, and wait_for_attempts(7) confirms each
// was tried.
TEST(Forwarders, AFailedEmitIsLoggedAndTheForwarderGoesOn) {
  log::ScopedCapture capture;
  Shell shell;
  shell.emitter->fail_with("web view gone");
  auto [state_tx, state_rx] = broadcast_channel<lol::GameState>(16);
  auto [damage_tx, damage_rx] = broadcast_channel<lol::DamageEvent>(100);
  auto [lovense_tx, lovense_rx] = broadcast_channel<LovenseEvent>(100);
  auto [bridge_tx, bridge_rx] = broadcast_channel<BridgeEvent>(32);
  auto f1 = run(forward_game_state(shell.app, std::move(state_rx)));
  auto f2 = run(forward_damage_events(shell.app, std::move(damage_rx)));
  auto f3 = run(forward_lovense_events(shell.app, std::move(lovense_rx)));
  auto f4 = run(forward_bridge_events(shell.app, std::move(bridge_rx)));

  ASSERT_TRUE(state_tx.send(lol::GameState{}));
  ASSERT_TRUE(damage_tx.send(hit(20, 2)));
  ASSERT_TRUE(lovense_tx.send({LovenseEvent::StatusChanged{lovense::ConnectionStatus::Connecting}}));
  ASSERT_TRUE(lovense_tx.send({LovenseEvent::QrCode{"qr"}}));
  ASSERT_TRUE(lovense_tx.send({LovenseEvent::DevicesUpdated{{}}}));
  ASSERT_TRUE(lovense_tx.send({LovenseEvent::Error{"boom"}}));
  ASSERT_TRUE(bridge_tx.send({BridgeEvent::Started{}}));
  ASSERT_TRUE(shell.emitter->wait_for_attempts(7));

  // Each WARN carries the shell's reason; the value's own line still follows it.
  const auto records = [&] {
    std::vector<std::string> out;
    for (const auto& r : capture.sink().records()) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
  };
  // At least the seven warnings and the value lines that follow them must be written before the
  // lines are checked.
  ASSERT_TRUE(eventually([&] { return records().size() >= 13; }));
  for (const char* failure : {"Failed to emit game state", "Failed to emit damage event", "Failed to emit lovense status",
                              "Failed to emit QR code", "Failed to emit devices", "Failed to emit lovense error",
                              "Failed to emit bridge event"}) {
    EXPECT_EQ(lines(capture.sink(), failure), std::vector<std::string>{std::string("WARN ") + failure + " error=web view gone"});
  }
  const auto all = records();
  // Index of a line's first occurrence in all records; each value line is expected after its
  // warning.
  const auto at = [&](std::string_view line) { return std::find(all.begin(), all.end(), line) - all.begin(); };
  EXPECT_LT(at("WARN Failed to emit damage event"), at("DEBUG Damage event emitted"));
  EXPECT_LT(at("WARN Failed to emit lovense status"), at("INFO Lovense status changed"));
  EXPECT_LT(at("WARN Failed to emit lovense error"), at("ERROR Lovense error"));
  EXPECT_LT(at("WARN Failed to emit bridge event"), at("INFO Bridge started"));

  // Not retried, not ended: the next value goes out once the shell takes events again.
  shell.emitter->succeed();
  ASSERT_TRUE(damage_tx.send(hit(30, 3)));
  EXPECT_EQ(shell.emitter->wait_for("", 1),
            (std::vector<Emitted>{{"lol:damage", R"({"damageAmount":30.0,"damagePercentage":3.0,"previousHealth":0.0,)"
                                                 R"("currentHealth":0.0,"maxHealth":0.0,"timestamp":0})"}}));
}

// Traced numbers: 20 states into a 16-slot channel leave games 4 to 19, so 4 are skipped; 130 hits
// into 128 kept leave amounts 2 to 129, so 2 are skipped.
TEST(Forwarders, ALagIsSkippedWithAWarningInsteadOfEndingTheForwarder) {
  log::ScopedCapture capture;
  Shell shell;
  auto [state_tx, state_rx] = broadcast_channel<lol::GameState>(16);
  auto [damage_tx, damage_rx] = broadcast_channel<lol::DamageEvent>(100);  // keeps 128

  // Sent before the forwarders run: more than each channel keeps.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(state_tx.send(state_at(i)));
  for (int i = 0; i < 130; ++i) ASSERT_TRUE(damage_tx.send(hit(i)));
  auto states = run(forward_game_state(shell.app, std::move(state_rx)));
  auto damage = run(forward_damage_events(shell.app, std::move(damage_rx)));

  auto relayed = shell.emitter->wait_for("lol:gamestate", 16);
  EXPECT_TRUE(relayed.front().payload.find(R"("gameTime":4.0)") != std::string::npos) << relayed.front().payload;
  EXPECT_EQ(shell.emitter->wait_for("lol:damage", 128).front().payload.substr(0, 20), R"({"damageAmount":2.0,)");
  auto lagged = lines(capture.sink(), "UI event forwarder lagged", 2);
  // The two forwarders may warn in either order, so the lines are sorted before comparison.
  std::sort(lagged.begin(), lagged.end());
  EXPECT_EQ(lagged, (std::vector<std::string>{"WARN UI event forwarder lagged forwarder=forward_damage_events skipped=2",
                                              "WARN UI event forwarder lagged forwarder=forward_game_state skipped=4"}));

  // Still running: later values reach the page.
  ASSERT_TRUE(state_tx.send(state_at(99)));
  ASSERT_TRUE(damage_tx.send(hit(999)));
  EXPECT_TRUE(shell.emitter->wait_for("lol:gamestate", 17).back().payload.find(R"("gameTime":99.0)") != std::string::npos);
  EXPECT_EQ(shell.emitter->wait_for("lol:damage", 129).back().payload.substr(0, 22), R"({"damageAmount":999.0,)");
  EXPECT_EQ(states.wait_for(0s), std::future_status::timeout);
}

// Two values queued before the sender is dropped are still relayed; after them the channel reports
// closed and the forwarder returns.
TEST(Forwarders, AClosedChannelEndsTheForwarderAfterItsQueuedValues) {
  Shell shell;
  auto [tx, rx] = broadcast_channel<LovenseEvent>(100);
  ASSERT_TRUE(tx.send({LovenseEvent::StatusChanged{lovense::ConnectionStatus::Connecting}}));
  ASSERT_TRUE(tx.send({LovenseEvent::StatusChanged{lovense::ConnectionStatus::Disconnected}}));
  { auto gone = std::move(tx); }  // the client and its tasks are gone
  // The forwarder starts only after the sender is gone, so it finds the queued values and the
  // closed channel together.
  auto forwarder = run(forward_lovense_events(shell.app, std::move(rx)));
  ASSERT_EQ(forwarder.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(shell.emitter->payloads("lovense:status"), (std::vector<std::string>{R"("Connecting")", R"("Disconnected")"}));
}

}  // namespace
}  // namespace pulsaran::app
