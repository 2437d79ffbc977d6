// The client and its reader against the reference Socket.IO server playing the toy service
// (tests/peers/toy_service.mjs): pairing, statuses, QR codes, device info, toy commands with
// their spacing, pings, closes, bad frames, disconnect, and the log events on the way.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lovense/client.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/race.hpp"
#include "platform/util/base64.hpp"
#include "runtime/support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peer_process.hpp"
#include "toy_service_peer.hpp"

namespace pulsaran::lovense {

void PrintTo(const LovenseEvent& event, std::ostream* out) {
  std::visit(
      [out](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, LovenseEvent::StatusChanged>) *out << "StatusChanged(" << to_string(e.status) << ")";
        else if constexpr (std::is_same_v<T, LovenseEvent::QrCode>) *out << "QrCode(" << e.text.substr(0, 80) << ")";
        else if constexpr (std::is_same_v<T, LovenseEvent::DevicesUpdated>) *out << "DevicesUpdated(" << json::to_string(e.toys) << ")";
        else *out << "Error(" << e.text << ")";
      },
      event.value);
}

namespace {

using namespace std::chrono_literals;
using pulsaran::testing::block_on;
using pulsaran::testing::run_all;
using pulsaran::testing::wait_until;
using testing::ToyServicePeer;
using testkit::LoopbackHttpServer;
using testkit::ScriptedReply;
using Status = ConnectionStatus;

LovenseEvent status_event(Status s) { return {LovenseEvent::StatusChanged{s}}; }

const Toy kVirtualToy{"a1b2c3d4e5f6", "Lush 3", "lush", "Virtual toy", true, 87};
constexpr std::string_view kQrText = "https://pair.example.invalid/c/virtual-toy-service";

std::string peer_qr_data_url() {
  std::ifstream in(testkit::source_path("tests/peers/toy_service_qr.jpg"), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(bytes.empty());
  return "data:image/jpeg;base64," + util::base64_encode(bytes);
}

// What one subscriber of a client sees, one event at a time.
class EventProbe {
 public:
  explicit EventProbe(BroadcastReceiver<LovenseEvent> rx) : rx_(std::move(rx)) {}

  std::optional<LovenseEvent> next(std::chrono::milliseconds within = 20s) {
    auto won = block_on(race(rx_.recv(), sleep_for(within)));
    if (won.index() == 1) return std::nullopt;
    auto& got = std::get<0>(won);
    if (!got) {
      ADD_FAILURE() << got.error().message();
      return std::nullopt;
    }
    return std::move(*got);
  }

  void expect(const LovenseEvent& want) {
    auto got = next();
    ASSERT_TRUE(got) << "no event; wanted " << ::testing::PrintToString(want);
    EXPECT_EQ(*got, want);
  }

  // The next event of variant T; status changes before it are skipped (a QR request moves the
  // status each time).
  template <class T>
  std::optional<T> next_of() {
    for (;;) {
      auto got = next();
      if (!got) {
        ADD_FAILURE() << "no event of the wanted kind";
        return std::nullopt;
      }
      if (auto* hit = std::get_if<T>(&got->value)) return std::move(*hit);
      EXPECT_TRUE(std::holds_alternative<LovenseEvent::StatusChanged>(got->value)) << ::testing::PrintToString(*got);
    }
  }

 private:
  BroadcastReceiver<LovenseEvent> rx_;
};

// "42[\"basicapi_get_qrcode_ts\",{\"ackId\":\"<canonical version-4 UUID>\"}]", nothing else.
bool is_qr_request(std::string_view frame) {
  constexpr std::string_view head = R"(42["basicapi_get_qrcode_ts",{"ackId":")";
  constexpr std::string_view tail = R"("}])";
  if (!frame.starts_with(head) || !frame.ends_with(tail)) return false;
  const std::string_view uuid = frame.substr(head.size(), frame.size() - head.size() - tail.size());
  if (uuid.size() != 36 || uuid[14] != '4' || std::string_view("89ab").find(uuid[19]) == std::string_view::npos) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string outcome(const std::expected<void, LovenseError>& result) { return result ? "ok" : result.error().to_string(); }

// A client paired with a fresh toy service: WaitingForQrScan reached and the first QR code
// taken, or (with `pair`) the virtual toy connected.
class PairedClient : public ::testing::Test {
 protected:
  void start(std::vector<std::string> peer_options = {}, bool pair = true, CommandClock clock = {}) {
    peer_ = std::make_unique<ToyServicePeer>(std::move(peer_options));
    ASSERT_TRUE(peer_->started());
    client_ = std::make_shared<LovenseClient>(LovenseConfig(peer_->base_url()), std::move(clock));
    events_ = std::make_unique<EventProbe>(client_->subscribe());
    auto connected = block_on(client_->connect());
    ASSERT_TRUE(connected) << connected.error().to_string();
    events_->expect(status_event(Status::Connecting));
    events_->expect(status_event(Status::WaitingForQrScan));
    ASSERT_TRUE(events_->next_of<LovenseEvent::QrCode>());
    if (!pair) return;
    peer_->command(R"({"op":"pair"})");
    events_->expect(status_event(Status::Connected));
    events_->expect({LovenseEvent::DevicesUpdated{{kVirtualToy}}});
  }

  void TearDown() override {
    if (client_) block_on(client_->disconnect());
  }

  // Makes the service send a Socket.IO connect packet again, so that the client asks for a new
  // QR code.
  void request_qr_again() { peer_->command(R"({"op":"raw","frames":["40"]})"); }

  log::ScopedCapture capture_;
  std::unique_ptr<ToyServicePeer> peer_;
  std::shared_ptr<LovenseClient> client_;
  std::unique_ptr<EventProbe> events_;
};

// Records of `message` once at least `count` exist.
std::vector<log::Record> wait_for_log(log::CaptureSink& sink, std::string_view message, std::size_t count = 1) {
  wait_until([&] { return sink.find(message).size() >= count; });
  return sink.find(message);
}

TEST_F(PairedClient, WholeFlowFromPairingToDisconnect) {
  peer_ = std::make_unique<ToyServicePeer>(std::vector<std::string>{"--query", "ntoken=abc"});
  ASSERT_TRUE(peer_->started());
  client_ = std::make_shared<LovenseClient>(LovenseConfig(peer_->base_url() + "/"));
  events_ = std::make_unique<EventProbe>(client_->subscribe());

  EXPECT_EQ(block_on(client_->get_status()), Status::Disconnected);
  auto connected = block_on(client_->connect());
  ASSERT_TRUE(connected) << connected.error().to_string();
  events_->expect(status_event(Status::Connecting));
  events_->expect(status_event(Status::WaitingForQrScan));
  events_->expect({LovenseEvent::QrCode{peer_qr_data_url()}});
  EXPECT_EQ(block_on(client_->get_status()), Status::WaitingForQrScan);

  const auto& uid = client_->config().uid;
  const auto auth = peer_->wait_for("auth", 1);
  EXPECT_EQ(auth[0].find("body")->as_string(), R"({"uid":")" + uid + R"(","uname":")" + uid + R"("})");
  EXPECT_EQ(peer_->wait_for("connection", 1)[0].find("url")->as_string(),
            "/socket.io/?EIO=4&transport=websocket&ntoken=abc");
  peer_->wait_for("qr-request", 1);
  const auto frames = peer_->frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], "40");
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "3"), 1);
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), is_qr_request), 1);

  // Before the toys are connected no command leaves.
  EXPECT_EQ(outcome(block_on(client_->vibrate(5, 1))), "Not connected to Lovense");

  peer_->command(R"({"op":"pair"})");
  events_->expect(status_event(Status::Connected));
  events_->expect({LovenseEvent::DevicesUpdated{{kVirtualToy}}});
  EXPECT_EQ(block_on(client_->get_status()), Status::Connected);
  EXPECT_EQ(block_on(client_->get_toys()), std::vector<Toy>{kVirtualToy});

  EXPECT_EQ(outcome(block_on(client_->vibrate(12, 1))), "ok");
  EXPECT_EQ(outcome(block_on(client_->stop())), "ok");
  EXPECT_EQ(outcome(block_on(client_->vibrate(255, 2))), "ok");
  peer_->wait_for("command", 3);
  auto sent = peer_->frames();
  ASSERT_GE(sent.size(), 3u);
  sent.erase(sent.begin(), sent.end() - 3);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(42["basicapi_send_toy_command_ts",{"command":"Function","action":"Vibrate:12","timeSec":1,"apiVer":1}])",
                      R"(42["basicapi_send_toy_command_ts",{"command":"Function","action":"Stop","timeSec":0,"apiVer":1}])",
                      R"(42["basicapi_send_toy_command_ts",{"command":"Function","action":"Vibrate:20","timeSec":2,"apiVer":1}])",
                  }));

  // The service's Engine.IO ping and its WebSocket ping both get their answers.
  const auto pongs = peer_->records("pong").size();
  peer_->command(R"({"op":"ping"})");
  peer_->wait_for("pong", pongs + 1);
  peer_->command(R"({"op":"ws-ping","payload":"hey"})");
  peer_->wait_for("ws-pong", 1, [](const auto& r) { return r.find("payload")->as_string() == "hey"; });

  block_on(client_->disconnect());
  events_->expect(status_event(Status::Disconnected));
  wait_for_log(capture_.sink(), "Message handler cancelled");
  wait_for_log(capture_.sink(), "Ping task cancelled");
  // The dropped loop published nothing more (no second Disconnected from its cut-off read).
  EXPECT_FALSE(events_->next(300ms));
  EXPECT_EQ(json::to_string(*peer_->wait_for("close", 1)[0].find("code")), "1000");
  EXPECT_EQ(outcome(block_on(client_->vibrate(5, 1))), "Not connected to Lovense");
  EXPECT_EQ(block_on(client_->get_toys()), std::vector<Toy>{kVirtualToy});
  EXPECT_EQ(block_on(client_->get_status()), Status::Disconnected);
  EXPECT_TRUE(capture_.sink().find("Message handler finished").empty());

  // The lifecycle as the log tells it.
  auto& sink = capture_.sink();
  const auto ws = sink.find("Connecting to WebSocket");
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].target, "pulsaran_lib::lovense::client");
  EXPECT_EQ(ws[0].level, log::Level::Info);
  EXPECT_EQ(ws[0].spans, std::vector<std::string>{"connect"});
  const auto authenticating = sink.find("Authenticating via server: " + peer_->base_url() + "/api/lovense/auth");
  ASSERT_EQ(authenticating.size(), 1u);
  EXPECT_EQ(authenticating[0].spans, (std::vector<std::string>{"connect", "authenticate"}));
  EXPECT_EQ(*authenticating[0].field("server_url"), peer_->base_url() + "/");
  const auto updated = sink.find("Device info updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].level, log::Level::Info);
  EXPECT_EQ(*updated[0].field("online"), "true");
  EXPECT_EQ(*updated[0].field("toy_count"), "1");
  const auto toy = sink.find("Toy discovered");
  ASSERT_EQ(toy.size(), 1u);
  EXPECT_EQ(toy[0].fields, (std::vector<std::pair<std::string, std::string>>{
                               {"name", "Lush 3"}, {"id", "a1b2c3d4e5f6"}, {"online", "true"}, {"battery", "87"}}));
  EXPECT_EQ(sink.find("Requesting QR code").size(), 1u);
  EXPECT_EQ(sink.find("QR code image fetched").size(), 1u);
  EXPECT_EQ(*sink.find("QR data received").at(0).field("code"), "0");
  EXPECT_FALSE(sink.find("WebSocket message received").empty());
  for (const auto& r : sink.records()) {
    if (r.message.starts_with("Authenticat")) continue;
    EXPECT_EQ(r.target, "pulsaran_lib::lovense::client") << r.message;
  }
}

// The peer's demo mode, which the end-to-end runs rely on: it pairs its virtual toy by itself.
TEST_F(PairedClient, ThePeersPairAfterModeConnectsTheVirtualToy) {
  start({"--pair-after", "200"}, false);
  events_->expect(status_event(Status::Connected));
  events_->expect({LovenseEvent::DevicesUpdated{{kVirtualToy}}});
  EXPECT_EQ(outcome(block_on(client_->vibrate(10, 1))), "ok");
  peer_->wait_for("command", 1);
  EXPECT_EQ(peer_->frames().back(),
            R"(42["basicapi_send_toy_command_ts",{"command":"Function","action":"Vibrate:10","timeSec":1,"apiVer":1}])");
}

// A clock the test moves by hand. A wait moves the time on by as much as it was asked for, and
// yields, so that other tasks run meanwhile as they would during a real wait. The clock keeps a
// log: "now <ms>" for each reading (since the clock was made), "wait <ms>" for each wait.
class HandClock {
 public:
  CommandClock clock() const {
    return {[state = state_] {
              const std::lock_guard lock(state->mutex);
              state->log.push_back("now " + std::to_string(ms(state->now - state->start)));
              return state->now;
            },
            [state = state_](util::MonotonicClock::duration d) -> Task<void> {
              {
                const std::lock_guard lock(state->mutex);
                state->log.push_back("wait " + std::to_string(ms(d)));
                state->now += d;
              }
              co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
            }};
  }
  void advance(util::MonotonicClock::duration d) {
    const std::lock_guard lock(state_->mutex);
    state_->now += d;
  }
  std::vector<std::string> take_log() {
    const std::lock_guard lock(state_->mutex);
    return std::exchange(state_->log, {});
  }
  // The waits of the log, in ms.
  std::vector<long> take_waits_ms() {
    std::vector<long> waits;
    for (const auto& entry : take_log())
      if (entry.starts_with("wait ")) waits.push_back(std::stol(entry.substr(5)));
    return waits;
  }

 private:
  static long ms(util::MonotonicClock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  // Shared with the client, which may outlive the test's clock.
  struct State {
    std::mutex mutex;
    util::MonotonicClock::time_point start = util::monotonic_now();
    util::MonotonicClock::time_point now = start;
    std::vector<std::string> log;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(PairedClient, CommandsFromSeveralTasksAllLeaveAtLeast100MsApart) {
  HandClock hand;
  start({}, true, hand.clock());
  hand.advance(1s);
  hand.take_log();
  constexpr int kTasks = 3;
  constexpr int kPerTask = 4;
  std::vector<Task<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back([](std::shared_ptr<LovenseClient> client, int task) -> Task<void> {
      for (int i = 0; i < kPerTask; ++i) {
        // The duration names the sender: task t, its i-th command.
        auto sent = co_await client->vibrate(static_cast<std::uint8_t>(task + 1), static_cast<std::uint32_t>(task * 10 + i));
        EXPECT_TRUE(sent) << sent.error().to_string();
      }
    }(client_, t));
  }
  run_all(std::move(tasks));

  // Each command reads the clock, waits for what is left of 100 ms since the one before left,
  // and reads it again as the time it leaves. One command at a time, on a clock that only the
  // waits move, gives exactly this: the first leaves at once (a second has passed), each later
  // one 100 ms after the one before. Two commands in that step at once would read the clock
  // between the other's readings, or leave at the same time.
  const auto ms = [](int n) { return std::to_string(1000 + n * 100); };
  std::vector<std::string> expected = {"now " + ms(0), "now " + ms(0)};
  for (int n = 1; n < kTasks * kPerTask; ++n) {
    expected.insert(expected.end(), {"now " + ms(n - 1), "wait 100", "now " + ms(n)});
  }
  EXPECT_EQ(hand.take_log(), expected);

  const auto commands = peer_->wait_for("command", kTasks * kPerTask);
  ASSERT_EQ(commands.size(), static_cast<std::size_t>(kTasks * kPerTask));
  std::map<int, std::vector<int>> per_task;
  for (const auto& c : commands) {
    const auto seconds = json::from_value<int>(*c.find("data")->find("timeSec")).value();
    per_task[seconds / 10].push_back(seconds % 10);
  }
  // None lost, and each task's commands in the order it issued them. (How the tasks interleave
  // depends on when each first reached the queue.)
  for (int t = 0; t < kTasks; ++t) EXPECT_EQ(per_task[t], (std::vector<int>{0, 1, 2, 3})) << "task " << t;
}

TEST_F(PairedClient, ACommandWaitsOnlyForWhatIsLeftOf100MsSinceTheLastOneLeft) {
  HandClock hand;
  start({}, true, hand.clock());
  struct Case {
    std::chrono::milliseconds after;  // since the previous command left (at first: the client's creation)
    Status status;
    std::vector<long> waits_ms;
    std::string outcome = "ok";
  };
  const std::vector<Case> cases = {
      {150ms, Status::Connected, {}},
      {30ms, Status::Connected, {70}},
      // Counted from when the previous one left, after its wait, not from when it came.
      {60ms, Status::Connected, {40}},
      {100ms, Status::Connected, {}},
      {0ms, Status::Connected, {100}},
      // A refused command neither waits nor holds up the next one.
      {20ms, Status::WaitingForQrScan, {}, "Not connected to Lovense"},
      {80ms, Status::Connected, {}},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.after.count() << " ms after, " << to_string(c.status));
    block_on(client_->set_status(c.status));
    hand.advance(c.after);
    EXPECT_EQ(outcome(block_on(client_->vibrate(1, 1))), c.outcome);
    EXPECT_EQ(hand.take_waits_ms(), c.waits_ms);
    if (c.outcome == "ok") ++sent;
  }
  EXPECT_EQ(peer_->wait_for("command", sent).size(), sent);
}

TEST_F(PairedClient, QrRepliesGiveOneQrCodeOrAWarning) {
  start({}, false);
  LoopbackHttpServer image_host;
  image_host.set_handler([](const testkit::RecordedRequest& request) {
    if (request.target == "/missing.jpg") return ScriptedReply::text("not here", "text/html", 404);
    ScriptedReply cut = ScriptedReply::text("abc", "image/jpeg");
    cut.headers.emplace_back("Content-Length", "100");
    cut.close_after = true;
    return cut;
  });
  std::string unreachable;
  {
    LoopbackHttpServer gone;
    unreachable = gone.url("/qr.jpg");
  }

  struct Case {
    std::string control;             // how the service answers the next QR request
    std::optional<std::string> qr;   // the QrCode published, if any
    std::string log;                 // a log message the reply causes
    std::string log_error = {};      // that message's `error` field, when it has one
  };
  const std::vector<Case> cases = {
      {R"({"op":"qr","kind":"image","text":true})", peer_qr_data_url(), "QR code image fetched"},
      {R"({"op":"qr","kind":"raw","text":false})", std::string(kQrText), "No QR URL, using raw data"},
      {R"({"op":"qr","kind":"raw","text":true})", std::string(kQrText), "No QR URL, using raw data"},
      {R"({"op":"qr","kind":"image","text":false,"url":")" + image_host.url("/missing.jpg") + R"("})",
       "data:image/jpeg;base64," + util::base64_encode(std::string_view("not here")), "QR code image fetched"},
      {R"({"op":"qr","url":")" + unreachable + R"("})", unreachable, "Failed to fetch QR image, using URL fallback",
       "error sending request for url (" + unreachable + ")"},
      {R"({"op":"qr","url":")" + image_host.url("/cut.jpg") + R"("})", image_host.url("/cut.jpg"),
       "Failed to fetch QR image, using URL fallback", "error decoding response body"},
      {R"({"op":"qr","reply":{"code":0,"message":"x","data":null},"text":false})", std::nullopt, "QR data payload is empty"},
      {R"({"op":"qr","reply":{"code":0}})", std::nullopt, "QR data payload is empty"},
      {R"({"op":"qr","reply":{"message":"x"}})", std::nullopt, "Failed to parse QR data", "missing field `code`"},
      {R"({"op":"qr","reply":"{\"code\":0,","text":false})", std::nullopt, "Failed to parse QR data",
       "EOF while parsing a value at line 1 column 10"},
      {R"({"op":"qr","reply":null})", std::nullopt, "Failed to parse QR data",
       "invalid type: null, expected struct QrCodeData"},
      {R"({"op":"qr","reply":{"code":3,"data":{"qrcode":"plain","qrcodeUrl":null}}})", "plain", "No QR URL, using raw data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    const auto logged = capture_.sink().find(c.log).size();
    peer_->command(c.control);
    request_qr_again();
    if (c.qr) {
      EXPECT_EQ(events_->next_of<LovenseEvent::QrCode>()->text, *c.qr);
    }
    const auto records = wait_for_log(capture_.sink(), c.log, logged + 1);
    if (!c.log_error.empty()) {
      EXPECT_EQ(*records.back().field("error"), c.log_error);
    }
  }
  // Every connect packet asked anew, each time with a fresh ackId.
  const auto asked = peer_->wait_for("qr-request", cases.size() + 1);  // and the one of the pairing
  std::vector<std::string> ack_ids;
  for (const auto& r : asked) ack_ids.push_back(r.find("ackId")->as_string());
  std::sort(ack_ids.begin(), ack_ids.end());
  EXPECT_EQ(std::adjacent_find(ack_ids.begin(), ack_ids.end()), ack_ids.end());
  // The replies without a QR code published nothing: the only QR codes were the expected ones.
  peer_->command(R"({"op":"qr","reply":{"code":0,"data":{"qrcode":"last"}}})");
  request_qr_again();
  EXPECT_EQ(events_->next_of<LovenseEvent::QrCode>()->text, "last");
}

TEST_F(PairedClient, DeviceInfoUpdatesTheStatusAndTheToyList) {
  start();
  const Toy off{"t0", "Edge", {}, {}, false, 15};
  const Toy on{"t1", "Nora", {}, "Blue", true, {}};
  const std::string both = R"({"toyList":[{"id":"t0","name":"Edge","connected":false,"battery":15},)"
                           R"({"id":"t1","name":"Nora","nickname":"Blue","connected":true}]})";

  // A connected toy publishes Connected before the list, every time.
  peer_->command(R"({"op":"devices","data":)" + both + "}");
  events_->expect(status_event(Status::Connected));
  events_->expect({LovenseEvent::DevicesUpdated{{off, on}}});
  EXPECT_EQ(block_on(client_->get_toys()), (std::vector<Toy>{off, on}));

  // No connected toy: the list changes, the status does not.
  peer_->command(R"({"op":"devices","data":{"toys":[{"id":"t0","name":"Edge","connected":false,"battery":15}]}})");
  events_->expect({LovenseEvent::DevicesUpdated{{off}}});
  EXPECT_EQ(block_on(client_->get_status()), Status::Connected);

  // The same payload as JSON text.
  peer_->command(R"({"op":"devices","text":true,"data":)" + both + "}");
  events_->expect(status_event(Status::Connected));
  events_->expect({LovenseEvent::DevicesUpdated{{off, on}}});

  peer_->command(R"({"op":"devices","data":{}})");
  events_->expect({LovenseEvent::DevicesUpdated{{}}});
  EXPECT_EQ(block_on(client_->get_toys()), std::vector<Toy>{});

  // Unreadable payloads change nothing and publish nothing.
  struct Bad {
    std::string control, error;
  };
  const std::vector<Bad> bad = {
      {R"({"op":"devices","data":null})", "invalid type: null, expected struct DeviceInfo"},
      {R"({"op":"devices","data":{"toys":[],"toyList":[]}})", "duplicate field `toyList`"},
      {R"({"op":"devices","data":{"toyList":[{"id":"t1","name":"Nora","connected":true},{"id":"t2"}]}})",
       "missing field `name`"},
      {R"({"op":"devices","text":true,"data":{"toyList":[{"id":"t","name":"n","battery":50.5}]}})",
       "invalid type: floating point `50.5`, expected i32 at line 1 column 47"},
  };
  for (const auto& b : bad) {
    const auto before = capture_.sink().find("Failed to parse device info").size();
    peer_->command(b.control);
    const auto warnings = wait_for_log(capture_.sink(), "Failed to parse device info", before + 1);
    EXPECT_EQ(warnings.back().level, log::Level::Warn);
    EXPECT_EQ(*warnings.back().field("error"), b.error) << b.control;
  }
  // The service connecting the socket anew restarts pairing, connected toys or not: the status
  // falls back and a new QR code is asked for (the first came with the pairing).
  ASSERT_EQ(block_on(client_->get_status()), Status::Connected);
  request_qr_again();
  events_->expect(status_event(Status::WaitingForQrScan));
  peer_->wait_for("qr-request", 2);
  ASSERT_TRUE(events_->next_of<LovenseEvent::QrCode>());
  peer_->command(R"({"op":"pair"})");
  events_->expect(status_event(Status::Connected));
  events_->expect({LovenseEvent::DevicesUpdated{{kVirtualToy}}});
  EXPECT_EQ(block_on(client_->get_toys()), std::vector<Toy>{kVirtualToy});
}

TEST_F(PairedClient, OtherEventsAreOnlyLogged) {
  start();
  peer_->command(R"({"op":"emit","event":"basicapi_update_app_status_tc","data":{"status":1}})");
  peer_->command(R"({"op":"emit","event":"basicapi_update_app_online_tc","data":{"online":true}})");
  peer_->command(R"({"op":"emit","event":"BasicApi_Update_Device_Info_Tc","data":{}})");
  wait_for_log(capture_.sink(), "App status update received", 2);
  const auto unknown = wait_for_log(capture_.sink(), "Unknown event");
  EXPECT_EQ(*unknown[0].field("event"), "BasicApi_Update_Device_Info_Tc");
  // Nothing was published for them: the next event is the one that follows.
  peer_->command(R"({"op":"devices","data":{}})");
  events_->expect({LovenseEvent::DevicesUpdated{{}}});
  EXPECT_EQ(block_on(client_->get_status()), Status::Connected);
}

TEST_F(PairedClient, ErrorPacketsAndBadFramesBecomeErrorEventsAndTheLoopGoesOn) {
  start();
  peer_->command(R"({"op":"raw","frames":["44{\"message\":\"not authorized\"}","44","42{","42[1]","0{}","45","hello"]})");
  events_->expect({LovenseEvent::Error{R"({"message":"not authorized"})"}});
  events_->expect({LovenseEvent::Error{""}});
  events_->expect({LovenseEvent::Error{"Failed to parse event: EOF while parsing an object at line 1 column 1"}});
  events_->expect({LovenseEvent::Error{"Event name is not a string"}});
  events_->expect({LovenseEvent::Error{"Failed to parse open packet: missing field `sid` at line 1 column 2"}});
  peer_->command(R"({"op":"devices","data":{}})");
  events_->expect({LovenseEvent::DevicesUpdated{{}}});
  EXPECT_EQ(outcome(block_on(client_->vibrate(3, 1))), "ok");
  EXPECT_TRUE(capture_.sink().find("Message handler finished").empty());
}

TEST_F(PairedClient, EveryOpenPacketSendsConnectAndStartsAPingTaskUnlessItsIntervalIsZero) {
  // The reference server would close on a second "40"; this one lets the client stay.
  start({"--ping-interval", "60000", "--ignore-repeated-connect"}, false);
  auto count = [](const std::vector<std::string>& frames, std::string_view frame) {
    return std::count(frames.begin(), frames.end(), frame);
  };
  peer_->wait_for("pong", 1);

  // Interval 0: "40" again, no ping task, and the loop goes on to the next frame.
  peer_->command(R"({"op":"raw","frames":["0{\"sid\":\"x\",\"pingInterval\":0,\"pingTimeout\":1}","44next"]})");
  events_->expect({LovenseEvent::Error{"next"}});
  const auto skipped = wait_for_log(capture_.sink(), "Ping task not started: pingInterval is 0");
  EXPECT_EQ(skipped[0].level, log::Level::Debug);
  EXPECT_EQ(skipped[0].target, "pulsaran_lib::lovense::client");
  peer_->wait_for("frame", 2, [](const auto& r) { return r.find("text")->as_string() == "40"; });
  EXPECT_EQ(count(peer_->frames(), "3"), 1);

  // A short interval: one more ping task, sending "3"s on its own schedule beside the first.
  peer_->command(R"({"op":"raw","frames":["0{\"sid\":\"y\",\"pingInterval\":100,\"pingTimeout\":1}"]})");
  peer_->wait_for("pong", 5);
  EXPECT_EQ(count(peer_->frames(), "40"), 3);

  block_on(client_->disconnect());
  wait_for_log(capture_.sink(), "Ping task cancelled", 2);
}

TEST_F(PairedClient, TheServiceEndingTheConnectionDisconnects) {
  // A WebSocket Close frame, the Socket.IO disconnect packet "41", the Engine.IO close "1".
  for (const std::string control : {R"({"op":"close"})", R"({"op":"disconnect"})", R"({"op":"raw","frames":["1"]})"}) {
    SCOPED_TRACE(control);
    capture_.sink().clear();
    start();
    peer_->command(control);
    events_->expect(status_event(Status::Disconnected));
    wait_for_log(capture_.sink(), "Message handler finished");
    EXPECT_EQ(outcome(block_on(client_->vibrate(1, 1))), "Not connected to Lovense");
    EXPECT_EQ(block_on(client_->get_toys()), std::vector<Toy>{kVirtualToy});
    block_on(client_->disconnect());
    events_->expect(status_event(Status::Disconnected));
    EXPECT_TRUE(capture_.sink().find("Message handler cancelled").empty());
  }
}

TEST_F(PairedClient, ADroppedConnectionIsAReadError) {
  start();
  peer_->command(R"({"op":"terminate"})");
  events_->expect(status_event(Status::Disconnected));
  wait_for_log(capture_.sink(), "Message handler finished");
  EXPECT_EQ(outcome(block_on(client_->stop())), "Not connected to Lovense");
}

TEST(LovenseClientConnect, FailuresEndInDisconnected) {
  LoopbackHttpServer backend;
  std::string closed_port;
  {
    LoopbackHttpServer gone;
    closed_port = gone.base_url();
  }
  auto answer = [](const std::string& url) {
    return ScriptedReply::json(R"({"auth_token":"t","socket_io_url":")" + url + R"(","socket_io_path":"/socket.io"})");
  };
  struct Case {
    ScriptedReply reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {ScriptedReply::text("no", "text/plain", 403), "Authentication failed: Server auth failed (403 Forbidden): no"},
      {ScriptedReply::json("{}"), "Authentication failed: Failed to parse response: error decoding response body"},
      {answer("HTTP://127.0.0.1:1"), "WebSocket error: URL error: URL scheme not supported"},
      {answer(closed_port), ""},  // the socket layer's own words follow "WebSocket error: "
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    backend.reply_always(c.reply);
    auto client = std::make_shared<LovenseClient>(LovenseConfig(backend.base_url()));
    EventProbe events(client->subscribe());
    auto connected = block_on(client->connect());
    ASSERT_FALSE(connected);
    if (c.want.empty()) {
      EXPECT_EQ(connected.error().kind(), LovenseError::Kind::WebSocket);
      EXPECT_TRUE(connected.error().to_string().starts_with("WebSocket error: ")) << connected.error().to_string();
    } else {
      EXPECT_EQ(connected.error().to_string(), c.want);
    }
    events.expect(status_event(Status::Connecting));
    events.expect(status_event(Status::Disconnected));
    EXPECT_EQ(block_on(client->get_status()), Status::Disconnected);
  }
}

TEST(LovenseClientDisconnect, WorksOnAClientThatNeverConnected) {
  auto client = std::make_shared<LovenseClient>(LovenseConfig("http://127.0.0.1:1"));
  EventProbe events(client->subscribe());
  block_on(client->disconnect());
  block_on(client->disconnect());
  events.expect(status_event(Status::Disconnected));
  events.expect(status_event(Status::Disconnected));
  EXPECT_EQ(outcome(block_on(client->stop())), "Not connected to Lovense");
}

TEST(LovenseClientEvents, OnlySubscribersSeeEventsPublishedAfterThey) {
  auto client = std::make_shared<LovenseClient>(LovenseConfig("http://127.0.0.1:1"));
  block_on(client->set_status(Status::Connecting));  // nobody listens: dropped
  EventProbe late(client->subscribe());
  block_on(client->set_status(Status::WaitingForQrScan));
  block_on(client->set_status(Status::WaitingForQrScan));
  late.expect(status_event(Status::WaitingForQrScan));
  late.expect(status_event(Status::WaitingForQrScan));
  EXPECT_EQ(block_on(client->get_status()), Status::WaitingForQrScan);
}

}  // namespace
}  // namespace pulsaran::lovense
