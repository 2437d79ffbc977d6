// The page's command table end to end through dispatch_command: names, argument reading and
// refusals, and every command's answers, against a recording shell and real loopback peers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "lib/app_state.hpp"
#include "lib/forwarders.hpp"
#include "lol/lol_peers.hpp"
#include "lovense/toy_service_peer.hpp"
#include "platform/log/log.hpp"
#include "support/block_on.hpp"

namespace pulsaran::app {
namespace {

using namespace std::chrono_literals;
using lovense::testing::ToyServicePeer;
using testing::Shell;
using testkit::block_on;

// A backend URL on the port given by closed_port(); the failed-connect test expects any request to
// it to fail with "error sending request", so commands that reach the backend fail at once instead
// of waiting.
std::string closed_url() { return "http://127.0.0.1:" + std::to_string(lol::testing::closed_port()); }

// Default endpoints except for the live client base URL, which points at a local game client peer
// on `port`.
GameEndpoints game_client_at(std::uint16_t port) {
  GameEndpoints game;
  game.live_client_base_url = lol::testing::live_client_url(port);
  return game;
}

// Default endpoints except for the icon source, which is served by the given icon host process.
GameEndpoints icons_on(const testkit::PeerProcess& icon_host) {
  GameEndpoints game;
  game.icons = lol::testing::icons_from(icon_host);
  return game;
}

// A shell with a registered AppState whose backend, game client and icon host are as given; no
// watcher polls unless a test starts one.
struct App {
  // The AppState is built from the backend URL, dev flag and endpoints, then registered with
  // manage(); without that registration every command answers "state not managed", as
  // AMissingStateIsRefusedNamingTheCommand shows.
  explicit App(std::string server_url = closed_url(), bool dev_mode = false, GameEndpoints game = {})
      : state(std::make_shared<AppState>(std::move(server_url), dev_mode, std::move(game))) {
    shell.registry->manage(state);
  }
  // Goes through Shell::call, so the answer is "ok …", "error …", "not handled" or "no answer from
  // …".
  std::string call(std::string command, std::string_view args = "{}") { return shell.call(std::move(command), args); }

  // Puts a client that never connected into the slot, as a stored client whose link broke.
  void store_unconnected_client() {
    // block_on drives the coroutine to its end on the test thread; the slot's write guard is held
    // while the new client is stored and is released when the coroutine returns. The client's
    // config points at closed_url() and it is never connected here.
    block_on([](const AppState& s) -> Task<void> {
      auto slot = co_await s.lovense_client->write();
      *slot = std::make_shared<lovense::LovenseClient>(lovense::LovenseConfig(closed_url()));
    }(*state));
  }

  // Members are built in declaration order, so the shell exists before `state` is made in the
  // initializer list, and both exist when the constructor body calls manage().
  Shell shell;
  std::shared_ptr<AppState> state;
};

// A text that does not parse is reported as a non-fatal failure and yields a default JsonValue, so
// the comparison that uses it fails instead of dereferencing an empty result.
json::JsonValue tree(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::JsonValue();
}

// Each record becomes "LEVEL target", which checks the level and the log target without the
// message's fields.
std::vector<std::string> messages(const log::CaptureSink& sink, std::string_view message) {
  std::vector<std::string> out;
  for (const auto& r : sink.find(message)) out.push_back(std::string(log::level_name(r.level)) + " " + r.target);
  return out;
}

TEST(CommandRouter, OnlyTheExactNamesAreHandled) {
  App app;
  // Case changes, leading or trailing spaces, a hyphen, a prefix, a trailing newline, the empty
  // name and a plugin-style name are all refused: dispatch_command returns false and gives no
  // answer.
  for (const char* name : {"IS_DEV_MODE", "Is_Dev_Mode", "lovense_Connect", " lovense_connect", "lovense_connect ",
                           "lovense-connect", "lovense", "bridge_start\n", "", "plugin:event|listen", "unknown"}) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    EXPECT_FALSE(dispatch_command(app.shell.app, Invocation{name, json::JsonValue(), responder})) << name;
    // Left for the shell's own not-found error.
    EXPECT_EQ(responder->answer_count(), 0U) << name;
  }
  // Against a fresh App with no client and a closed backend, each of these still answers "ok".
  for (const char* name : {"is_dev_mode", "lovense_get_status", "lovense_get_toys", "bridge_is_running",
                           "bridge_get_config", "lol_get_game_state", "lol_is_game_running"}) {
    EXPECT_TRUE(app.call(name).starts_with("ok ")) << name;
  }
}

// is_dev_mode answers synchronously: the answer is already stored when dispatch_command returns,
// and wait(0ms) returns it without waiting.
TEST(CommandRouter, IsDevModeIsAnsweredBeforeDispatchReturns) {
  for (const bool dev : {false, true}) {
    App app(closed_url(), dev);
    auto responder = std::make_shared<testing::RecordingResponder>();
    ASSERT_TRUE(dispatch_command(app.shell.app, Invocation{"is_dev_mode", json::JsonValue(), responder}));
    ASSERT_EQ(responder->answer_count(), 1U);
    EXPECT_EQ(*responder->wait(0ms), dev ? "ok true" : "ok false");
  }
}

// A Shell on its own has an empty registry, so each command is refused with the same message,
// which names the command.
TEST(CommandRouter, AMissingStateIsRefusedNamingTheCommand) {
  Shell shell;  // nothing registered
  for (const char* name : {"is_dev_mode", "lovense_get_status", "bridge_start", "lol_mock_game"}) {
    EXPECT_EQ(shell.call(name), std::string("error state not managed for field `state` on command `") + name +
                                    "`. You must call `.manage()` before using this command");
  }
  // The state is read before the page's arguments.
  EXPECT_TRUE(shell.call("lovense_vibrate", R"({"intensity":300})").starts_with("error state not managed"));
}

// intensity is read as u8 (0 to 255) and durationSec as u32; only integers are accepted, so even
// 5.0 is refused, and 4294967296 is one past the u32 maximum. Arguments of null read as missing
// fields.
TEST(CommandRouter, VibrateArgumentsAreReadInOrderAndRefusedBeforeTheBody) {
  App app;  // no client: a call that gets past its arguments answers "Not connected"
  const std::string intensity = "error invalid args `intensity` for command `lovense_vibrate`: ";
  const std::string duration = "error invalid args `durationSec` for command `lovense_vibrate`: ";
  struct Case {
    const char* args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"intensity":256,"durationSec":1})", intensity + "invalid value: integer `256`, expected u8"},
      {R"({"intensity":-1,"durationSec":1})", intensity + "invalid value: integer `-1`, expected u8"},
      {R"({"intensity":2.5,"durationSec":1})", intensity + "invalid type: floating point `2.5`, expected u8"},
      {R"({"intensity":5.0,"durationSec":1})", intensity + "invalid type: floating point `5.0`, expected u8"},
      {R"({"intensity":null,"durationSec":1})", intensity + "invalid type: null, expected u8"},
      {R"({"intensity":"5","durationSec":1})", intensity + "invalid type: string \"5\", expected u8"},
      {R"({"durationSec":1})", intensity + "missing field `intensity`"},
      {R"({"intensity":5})", duration + "missing field `durationSec`"},
      {R"({"intensity":5,"durationSec":4294967296})", duration + "invalid value: integer `4294967296`, expected u32"},
      {R"({"intensity":5,"durationSec":-3})", duration + "invalid value: integer `-3`, expected u32"},
      // The first unreadable argument decides.
      {R"({"intensity":256})", intensity + "invalid value: integer `256`, expected u8"},
      {"{}", intensity + "missing field `intensity`"},
      {"null", intensity + "missing field `intensity`"},
      // Accepted (extra keys ignored): the body runs and finds no client.
      {R"({"intensity":255,"durationSec":4294967295,"extra":[1]})", "error Not connected"},
      {R"({"intensity":0,"durationSec":0})", "error Not connected"},
  };
  // All cases share one App; arguments that are accepted reach a body that finds no client and
  // answers "Not connected".
  for (const auto& c : cases) EXPECT_EQ(app.call("lovense_vibrate", c.args), c.answer) << c.args;
}

// With no client stored: status is "Disconnected", toys are empty, toy commands are refused,
// disconnect still succeeds, and bridge_start is refused with advice to connect first.
TEST(LovenseCommands, WithoutAClient) {
  log::ScopedCapture capture;
  App app;
  EXPECT_EQ(app.call("lovense_get_status"), R"(ok "Disconnected")");
  EXPECT_EQ(app.call("lovense_get_toys"), "ok []");
  EXPECT_EQ(app.call("lovense_vibrate", R"({"intensity":5,"durationSec":1})"), "error Not connected");
  EXPECT_EQ(app.call("lovense_stop"), "error Not connected");
  EXPECT_EQ(app.call("lovense_disconnect"), "ok null");
  EXPECT_EQ(app.call("bridge_start"), "error Lovense not connected. Call lovense_connect first.");
  EXPECT_EQ(app.call("bridge_is_running"), "ok false");

  // A disconnect without a client still writes its INFO line, once, under the pulsaran_lib target.
  EXPECT_EQ(messages(capture.sink(), "Lovense disconnected"), std::vector<std::string>{"INFO pulsaran_lib"});
  EXPECT_TRUE(capture.sink().find("Vibrate command sent").empty());
  EXPECT_TRUE(capture.sink().find("LoL -> Lovense bridge started").empty());
  // No command here sent anything to the page.
  EXPECT_TRUE(app.shell.emitter->events().empty());
}

// A connect to a closed backend answers the HTTP error for the auth URL and leaves the status at
// Disconnected.
TEST(LovenseCommands, AFailedConnectAnswersTheErrorAndTheStatusesItWentThrough) {
  const std::string backend = closed_url();
  App app(backend);
  EXPECT_EQ(app.call("lovense_connect"),
            "error HTTP request failed: error sending request for url (" + backend + "/api/lovense/auth)");
  // Status events travel through a forwarder and can trail the call's answer, so both are waited
  // for before the list is compared.
  app.shell.emitter->wait_for("lovense:status", 2);
  EXPECT_EQ(app.shell.emitter->payloads("lovense:status"), (std::vector<std::string>{R"("Connecting")", R"("Disconnected")"}));
  EXPECT_EQ(app.call("lovense_get_status"), R"(ok "Disconnected")");
}

// Full round trip against the toy service peer: connect, QR code, pairing, toy list, vibrate,
// stop, disconnect.
TEST(LovenseCommands, ConnectPairVibrateStopDisconnect) {
  log::ScopedCapture capture;
  ToyServicePeer toy;
  ASSERT_TRUE(toy.started());
  App app(toy.base_url());
  auto& page = *app.shell.emitter;

  // The connect call answers before pairing; the status then reaches WaitingForQrScan, and a QR
  // code event arrives as a JPEG data URL.
  EXPECT_EQ(app.call("lovense_connect"), "ok null");
  ASSERT_TRUE(page.wait_for_payload("lovense:status", R"("WaitingForQrScan")"));
  EXPECT_EQ(page.payloads("lovense:status").front(), R"("Connecting")");
  ASSERT_FALSE(page.wait_for("lovense:qrcode", 1).empty());
  EXPECT_TRUE(page.payloads("lovense:qrcode").front().starts_with(R"("data:image/jpeg;base64,)"));
  // The single config record names the backend URL and a generated uid that begins with
  // "pulsaran_".
  const auto config = capture.sink().find("Lovense config created");
  ASSERT_EQ(config.size(), 1U);
  EXPECT_EQ(*config[0].field("server_url"), toy.base_url());
  EXPECT_TRUE(config[0].field("uid")->starts_with("pulsaran_"));

  // Before pairing the stored client refuses toy commands itself.
  EXPECT_EQ(app.call("lovense_get_status"), R"(ok "WaitingForQrScan")");
  // This error differs from the "Not connected" answered when no client is stored: here a client
  // exists but is not paired.
  EXPECT_EQ(app.call("lovense_vibrate", R"({"intensity":5,"durationSec":1})"), "error Not connected to Lovense");

  // Telling the peer to pair moves the status to Connected and sends one devices event with the
  // peer's virtual toy.
  toy.command(R"({"op":"pair"})");
  ASSERT_TRUE(page.wait_for_payload("lovense:status", R"("Connected")"));
  page.wait_for("lovense:devices", 1);
  const std::string toy_json =
      R"([{"id":"a1b2c3d4e5f6","name":"Lush 3","toyType":"lush","nickname":"Virtual toy","connected":true,"battery":87}])";
  EXPECT_EQ(page.payloads("lovense:devices"), std::vector<std::string>{toy_json});
  EXPECT_EQ(app.call("lovense_get_toys"), "ok " + toy_json);

  // Each call is relayed to the peer as one "command" record. The page's intensity 200 arrives as
  // action "Vibrate:20", and Stop goes with timeSec 0.
  EXPECT_EQ(app.call("lovense_vibrate", R"({"intensity":200,"durationSec":3})"), "ok null");
  EXPECT_EQ(app.call("lovense_stop"), "ok null");
  const auto commands = toy.wait_for("command", 2);
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(*commands[0].find("data"), tree(R"({"command":"Function","action":"Vibrate:20","timeSec":3,"apiVer":1})"));
  EXPECT_EQ(*commands[1].find("data"), tree(R"({"command":"Function","action":"Stop","timeSec":0,"apiVer":1})"));
  const auto sent = capture.sink().find("Vibrate command sent");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(*sent[0].field("intensity"), "200");  // as the page sent it
  EXPECT_EQ(*sent[0].field("duration_sec"), "3");
  EXPECT_EQ(capture.sink().find("Stop command sent").size(), 1U);

  // After disconnect, stop answers "Not connected", the same as when no client was ever stored.
  EXPECT_EQ(app.call("lovense_disconnect"), "ok null");
  ASSERT_TRUE(page.wait_for_payload("lovense:status", R"("Disconnected")"));
  EXPECT_EQ(app.call("lovense_get_status"), R"(ok "Disconnected")");
  EXPECT_EQ(app.call("lovense_stop"), "error Not connected");

  // The forwarder's own log lines.
  EXPECT_FALSE(capture.sink().find("Lovense status changed").empty());
  // "Devices updated" is written by the forwarder after its emit, so it is waited for rather than
  // read at once.
  EXPECT_EQ(*testing::wait_for_records(capture.sink(), "Devices updated", 1).at(0).field("toy_count"), "1");
  EXPECT_FALSE(capture.sink().find("QR code received").empty());
}

// Two connects open two connections at the peer (waited for as two "connection" records); the
// second client takes the slot.
TEST(LovenseCommands, AReconnectReplacesTheStoredClientWithoutClosingTheEarlierOne) {
  ToyServicePeer toy({"--pair-after", "0"});
  ASSERT_TRUE(toy.started());
  App app(toy.base_url());
  EXPECT_EQ(app.call("lovense_connect"), "ok null");
  EXPECT_EQ(app.call("lovense_connect"), "ok null");
  toy.wait_for("connection", 2);
  ASSERT_TRUE(app.shell.emitter->wait_for_payload("lovense:status", R"("Connected")"));

  // Only the stored (second) client is disconnected; the first keeps its connection.
  EXPECT_EQ(app.call("lovense_disconnect"), "ok null");
  // The 300 ms pause gives a second close time to appear; only one ever arrives, from the stored
  // client.
  EXPECT_EQ(toy.wait_for("close", 1).size(), 1U);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(toy.records("close").size(), 1U);
  EXPECT_EQ(app.call("lovense_get_status"), R"(ok "Disconnected")");
}

// bridge:event payloads of the bridge's start and stop, shared by the bridge tests.
constexpr std::string_view started = R"({"type":"Started"})";
constexpr std::string_view stopped = R"({"type":"Stopped"})";

// Of five start and stop calls, only the three that change the running state produce events:
// Started, Stopped, Started.
TEST(BridgeCommands, StartStopStartRelaysEachEventOnceThroughOneForwarder) {
  log::ScopedCapture capture;
  App app;
  app.store_unconnected_client();  // any stored client will do, whatever its status

  EXPECT_EQ(app.call("bridge_start"), "ok null");
  EXPECT_EQ(app.call("bridge_is_running"), "ok true");
  EXPECT_EQ(app.call("bridge_start"), "ok null");  // already running: nothing at all
  EXPECT_EQ(app.call("bridge_stop"), "ok null");
  EXPECT_EQ(app.call("bridge_is_running"), "ok false");
  EXPECT_EQ(app.call("bridge_stop"), "ok null");  // already stopped: no Stopped
  EXPECT_EQ(app.call("bridge_start"), "ok null");

  auto events = app.shell.emitter->wait_for("bridge:event", 3);
  // Waiting for three events is not enough on its own; the pause lets any extra copies arrive
  // before the exact list is compared.
  std::this_thread::sleep_for(200ms);  // a second forwarder's copies would arrive meanwhile
  EXPECT_EQ(app.shell.emitter->payloads("bridge:event"),
            (std::vector<std::string>{std::string(started), std::string(stopped), std::string(started)}));
  EXPECT_EQ(capture.sink().find("LoL -> Lovense bridge started").size(), 2U);
  // Both bridge_stop calls so far write this line, the no-op one included, while only the first
  // sends Stopped.
  EXPECT_EQ(capture.sink().find("LoL -> Lovense bridge stopped").size(), 2U);
  // "Bridge started" comes from the forwarder, once per Started event, after the emit.
  EXPECT_EQ(testing::wait_for_records(capture.sink(), "Bridge started", 2).size(), 2U);

  // A hit above the threshold reaches the stored client, which is not connected.
  app.state->lol_watcher->send_damage_event(lol::DamageEvent{.damageAmount = 100,
                                                             .damagePercentage = 10,
                                                             .previousHealth = 1000,
                                                             .currentHealth = 900,
                                                             .maxHealth = 1000,
                                                             .timestamp = 1});
  // Five events: the three lifecycle events, then DamageProcessed and the client's Error for the
  // one hit.
  app.shell.emitter->wait_for("bridge:event", 5);
  const auto payloads = app.shell.emitter->payloads("bridge:event");
  EXPECT_TRUE(payloads[3].starts_with(R"({"type":"DamageProcessed","data":{"hit_damage_pct":10.0,)")) << payloads[3];
  EXPECT_EQ(payloads[4], R"({"type":"Error","data":{"message":"Not connected to Lovense"}})");
  EXPECT_EQ(app.call("bridge_stop"), "ok null");
}

// Four starts are dispatched without waiting, so they overlap. All four answer "ok", yet only one
// Started is relayed.
TEST(BridgeCommands, OverlappingStartsMakeOneRunAndOneForwarder) {
  App app;
  app.store_unconnected_client();
  std::vector<std::shared_ptr<testing::RecordingResponder>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(app.shell.start("bridge_start"));
  for (auto& call : calls) EXPECT_EQ(call->wait(), "ok null");
  app.shell.emitter->wait_for("bridge:event", 1);
  // The pause lets duplicates from a second forwarder arrive, if there were one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.shell.emitter->payloads("bridge:event"), std::vector<std::string>{std::string(started)});
  EXPECT_EQ(app.call("bridge_stop"), "ok null");
  ASSERT_TRUE(app.shell.emitter->wait_for_payload("bridge:event", stopped));
  std::this_thread::sleep_for(100ms);
  // Exactly Started and Stopped, so one run and one forwarder remain.
  EXPECT_EQ(app.shell.emitter->events("bridge:event").size(), 2U);
}

// Traced numbers: the held forwarder has already taken Started. Of the 40 Error events sent, the
// 32-slot channel keeps the newest, 8 through 39, and drops 0 through 7, so skipped is 8.
TEST(BridgeCommands, ALaggingForwarderSkipsAndGoesOnAndIsNotDuplicated) {
  log::ScopedCapture capture;
  App app;
  app.store_unconnected_client();
  auto& page = *app.shell.emitter;

  // The page is slow: the forwarder sits in its emit of Started while 40 events pass by a
  // channel that keeps 32.
  page.hold();
  // The call answers although the page is held, because the forwarder emits on its own;
  // wait_for_attempts(1) confirms it is inside the emit of Started before the burst is sent.
  EXPECT_EQ(app.call("bridge_start"), "ok null");
  ASSERT_TRUE(page.wait_for_attempts(1));
  for (int i = 0; i < 40; ++i) app.state->event_manager->emit({events::BridgeEvent::Error{std::to_string(i)}});
  page.release();

  // 33 is Started plus the 32 kept events.
  auto relayed = page.wait_for("bridge:event", 33);
  ASSERT_EQ(relayed.size(), 33U);
  EXPECT_EQ(relayed[0].payload, started);
  EXPECT_EQ(relayed[1].payload, R"({"type":"Error","data":{"message":"8"}})");  // the oldest kept
  EXPECT_EQ(relayed[32].payload, R"({"type":"Error","data":{"message":"39"}})");
  // One WARN for the whole gap, naming the forwarder and the 8 skipped events.
  const auto lagged = capture.sink().find("UI event forwarder lagged");
  ASSERT_EQ(lagged.size(), 1U);
  EXPECT_EQ(lagged[0].level, log::Level::Warn);
  EXPECT_EQ(*lagged[0].field("forwarder"), "forward_bridge_events");
  EXPECT_EQ(*lagged[0].field("skipped"), "8");

  // The same forwarder goes on: later events arrive once each.
  EXPECT_EQ(app.call("bridge_stop"), "ok null");
  // Stopped and Started become the 34th and 35th events with no duplicates, so the restart reuses
  // the single forwarder and adds no second one.
  EXPECT_EQ(app.call("bridge_start"), "ok null");
  page.wait_for("bridge:event", 35);
  std::this_thread::sleep_for(200ms);
  relayed = page.events("bridge:event");
  ASSERT_EQ(relayed.size(), 35U);
  EXPECT_EQ(relayed[33].payload, stopped);
  EXPECT_EQ(relayed[34].payload, started);
  EXPECT_EQ(app.call("bridge_stop"), "ok null");
}

// The config round-trips with its exact JSON. A config that reads but is judged invalid stores the
// defaults and still answers "ok". A config the argument reader refuses stores nothing.
TEST(BridgeCommands, SettingsAreReadValidatedAndStored) {
  log::ScopedCapture capture;
  App app;
  const std::string defaults =
      R"({"min_intensity":3,"max_intensity":20,"vibration_duration_sec":1,"burst_window_ms":2000,"min_damage_threshold":2.0,"max_damage_threshold":50.0})";
  // The stored defaults before any set call.
  EXPECT_EQ(app.call("bridge_get_config"), "ok " + defaults);

  const std::string custom =
      R"({"min_intensity":5,"max_intensity":15,"vibration_duration_sec":2,"burst_window_ms":1000,"min_damage_threshold":1.5,"max_damage_threshold":40.0})";
  EXPECT_EQ(app.call("bridge_set_config", R"({"config":)" + custom + "}"), "ok null");
  EXPECT_EQ(app.call("bridge_get_config"), "ok " + custom);
  EXPECT_EQ(capture.sink().find("Bridge configuration updated").size(), 1U);

  // Readable but invalid: the defaults are stored, and the call still succeeds.
  EXPECT_EQ(app.call("bridge_set_config", R"({"config":{"max_intensity":30}})"), "ok null");
  // After the invalid config, get answers the defaults again; one warning is logged, and storing
  // the defaults counts as an update.
  EXPECT_EQ(app.call("bridge_get_config"), "ok " + defaults);
  EXPECT_EQ(capture.sink().find("Invalid configuration, using defaults").size(), 1U);
  EXPECT_EQ(capture.sink().find("Bridge configuration updated").size(), 2U);

  // Unreadable: refused by the reader, nothing stored, nothing logged.
  EXPECT_EQ(app.call("bridge_set_config", R"({"config":)" + custom + "}"), "ok null");
  const std::string refused = "error invalid args `config` for command `bridge_set_config`: ";
  struct Case {
    const char* args;
    std::string answer;
  };
  // min_intensity must be a u8 and burst_window_ms a u64, and the config key itself is required.
  for (const Case& c : std::vector<Case>{
           {R"({"config":{"min_intensity":"5"}})", refused + "invalid type: string \"5\", expected u8"},
           {R"({"config":{"burst_window_ms":-1}})", refused + "invalid value: integer `-1`, expected u64"},
           {"{}", refused + "missing field `config`"},
       }) {
    EXPECT_EQ(app.call("bridge_set_config", c.args), c.answer) << c.args;
  }
  EXPECT_EQ(app.call("bridge_get_config"), "ok " + custom);
  // Still three update lines: the refused calls logged nothing.
  EXPECT_EQ(capture.sink().find("Bridge configuration updated").size(), 3U);
}

// With no match seen, inGame is false and every other field is null.
TEST(QueryCommands, GameStateBeforeAnyMatch) {
  App app;
  EXPECT_EQ(app.call("lol_get_game_state"),
            R"(ok {"inGame":false,"summonerName":null,"championName":null,"championIconUrl":null,"level":null,)"
            R"("currentHealth":null,"maxHealth":null,"healthPercentage":null,"gameMode":null,"gameTime":null,"mapName":null})");
  EXPECT_EQ(app.call("lol_is_game_running"), "ok false");
}

// The game client peer answers activeplayer from the scripted list in turn: a record, a 500
// status, a non-JSON body, then a reply delayed past the 2000 ms timeout. Each call takes the next
// one, so nothing is cached between calls.
TEST(QueryCommands, ActivePlayerComesFromTheGameClientEachTime) {
  auto game = lol::testing::start_game_client(
      R"({"activeplayer":[{"health":900,"maxHealth":1000},{"status":500},{"body":"not json"},{"delayMs":2500}]})");
  ASSERT_TRUE(game);
  App app(closed_url(), false, game_client_at(game->port()));

  const std::string player = app.call("lol_get_active_player");
  ASSERT_TRUE(player.starts_with("ok ")) << player;
  auto tree = json::parse(player.substr(3));
  ASSERT_TRUE(tree);
  // The summoner name and level are not in the script; only the health values are.
  EXPECT_EQ(tree->find("summonerName")->as_string(), "Paper Comet#EUW");
  EXPECT_EQ(json::to_string(*tree->find("level")), "12");
  // Health 900 is answered as 900.0, a floating-point value.
  EXPECT_EQ(json::to_string(*tree->find("championStats")->find("currentHealth")), "900.0");
  EXPECT_EQ(tree->find("abilities"), nullptr);  // only the record's keys are answered

  EXPECT_EQ(app.call("lol_get_active_player"), "error API returned status 500 for activeplayer");
  EXPECT_TRUE(app.call("lol_get_active_player").starts_with("error Failed to parse response from activeplayer: "));
  EXPECT_EQ(app.call("lol_get_active_player"), "error Request timeout after 2000ms");

  // With nothing listening on the game client port, the answer is the "not running" error, not an
  // HTTP error.
  App no_game(closed_url(), false, game_client_at(lol::testing::closed_port()));
  EXPECT_EQ(no_game.call("lol_get_active_player"), "error Game is not running or not in a match");
}

// The mock match runs at least 30 s while other commands still answer at once.
TEST(MockGameCommand, PlaysThirtySecondsWhileOtherCommandsAnswer) {
  auto icon_host = lol::testing::start_icon_host();
  ASSERT_TRUE(icon_host);
  log::ScopedCapture capture;
  App app(closed_url(), false, icons_on(*icon_host));
  // `states` is subscribed before the match starts, so its first value is caught; the spawned
  // forwarder has its own subscription and relays to the page.
  auto states = app.state->lol_watcher->subscribe_game_state();
  spawn_task(forward_game_state(app.shell.app, app.state->lol_watcher->subscribe_game_state()));

  const auto begun = std::chrono::steady_clock::now();
  auto match = app.shell.start("lol_mock_game");
  ASSERT_TRUE(match);
  auto first = lol::testing::next_value(states);
  ASSERT_TRUE(first && first->inGame);

  // Not delayed by the running match: answered at once, and the watcher's own state is untouched.
  auto dev = std::make_shared<testing::RecordingResponder>();
  // is_dev_mode is answered during the match as synchronously as ever, and lol_is_game_running
  // stays false.
  ASSERT_TRUE(dispatch_command(app.shell.app, Invocation{"is_dev_mode", json::JsonValue(), dev}));
  EXPECT_EQ(dev->answer_count(), 1U);
  EXPECT_EQ(app.call("lol_is_game_running"), "ok false");

  // The 60 s bound leaves room for the 30 s run.
  EXPECT_EQ(match->wait(60s), "ok null");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 30s);
  // The first state, one per tick, the final one.
  const auto relayed = app.shell.emitter->wait_for("lol:gamestate", 32);
  ASSERT_EQ(relayed.size(), 32U);
  EXPECT_TRUE(relayed.back().payload.starts_with(R"({"inGame":false,)"));
  for (const char* message : {"Starting mock game simulation", "Fetched champion icon", "Mock game started", "Mock game ended"})
    EXPECT_EQ(capture.sink().find(message).size(), 1U) << message;
  // The icon was fetched from the icon host, so the start line reports has_icon=true.
  EXPECT_EQ(*capture.sink().find("Fetched champion icon")[0].field("has_icon"), "true");
}

}  // namespace
}  // namespace pulsaran::app
