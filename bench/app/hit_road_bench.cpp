// The road of one hit, timed end to end: a loopback game client (in this process) serves 200
// health drops one after the other, the program runs as it does for the user (setup,
// "lovense_connect", "bridge_start"), and the scripted toy service (tests/peers/toy_service.mjs)
// records when each vibrate command arrives.
//
// Every time is read on the one monotonic clock that this process and the Node peer share
// (CLOCK_MONOTONIC); the peer's record times are relative to its own start, whose offset is
// measured NTP-style over loopback before the run (the fastest of 50 round trips).
//
// Per hit:
//   total   = drop response handed to the socket by the game client -> command received by the toy
//   inside  = drop response handed to the socket -> "VibrationSent" emitted to the page (the
//             command frame has been written); the part spent in this program, with the response's
//             loopback transit; the poll cadence is outside both, because the clock starts when
//             the drop is served, not when it was armed
//   detect  = drop response handed to the socket -> "lol:damage" emitted to the page
//   peer    = total - inside: the frame's transit and Socket.IO's decoding in the peer

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/dispatch_command.hpp"
#include "lib/setup.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "support/block_on.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peer_process.hpp"
#include "support/test_tls.hpp"

namespace pulsaran::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::LoopbackHttpServer;
using testkit::ScriptedReply;

constexpr int kHits = 200;
constexpr double kMaxHealth = 100000.0;
constexpr double kHitHealth = 97000.0;  // 3 % of the maximum: above the bridge's 2 % threshold

std::int64_t ns(Clock::time_point t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); }

// The game client: the fixture match at full health, or at kHitHealth once a drop is armed. The
// moment each drop first goes out is kept.
class GameClient {
 public:
  GameClient() {
    std::ifstream in(testkit::source_path("tests/peers/fixtures/allgamedata.json"));
    const std::string fixture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    full_ = document(fixture, kMaxHealth);
    hit_ = document(fixture, kHitHealth);
    server_.set_handler([this](const testkit::RecordedRequest&) {
      std::lock_guard lock(mutex_);
      if (!dropped_) return ScriptedReply::json(full_);
      if (!served_) served_ = Clock::now();  // the head and body are written right after this
      return ScriptedReply::json(hit_);
    });
  }

  std::string base_url() const { return server_.base_url() + "/liveclientdata"; }
  void drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    served_.reset();
  }
  void heal() {
    std::lock_guard lock(mutex_);
    dropped_ = false;
  }
  std::optional<Clock::time_point> drop_served() const {
    std::lock_guard lock(mutex_);
    return served_;
  }

 private:
  static std::string document(const std::string& fixture, double health) {
    auto tree = json::parse(fixture);
    if (!tree) std::abort();
    auto& stats = tree->as_object().find("activePlayer")->as_object().find("championStats")->as_object();
    stats.insert_or_assign("currentHealth", json::JsonValue(health));
    stats.insert_or_assign("maxHealth", json::JsonValue(kMaxHealth));
    return json::to_string(*tree);
  }

  LoopbackHttpServer server_{LoopbackHttpServer::Tls::On};
  mutable std::mutex mutex_;
  std::string full_, hit_;
  bool dropped_ = false;
  std::optional<Clock::time_point> served_;
};

// Data Dragon: one version, and the same few bytes as every champion's icon.
std::unique_ptr<LoopbackHttpServer> icon_host() {
  return std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::On, [](const testkit::RecordedRequest& request) {
    if (request.target == "/api/versions.json") return ScriptedReply::json(R"(["15.1.1"])");
    return ScriptedReply::text("\x89PNG\r\n\x1a\n", "image/png");
  });
}

// The page: the times of the events the measurement needs.
class Page final : public UiEventEmitter {
 public:
  void emit(std::string_view event, json::JsonValue payload) override { (void)emit_json(event, json::to_string(payload)); }
  std::expected<void, std::string> emit_json(std::string_view event, std::string payload) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (event == "lol:damage") damage_.push_back(now);
    else if (event == "bridge:event" && payload.starts_with(R"({"type":"VibrationSent")")) sent_.push_back(now);
    else if (event == "bridge:event" && payload.starts_with(R"({"type":"Error")")) errors_.push_back(payload);
    else if (event == "lovense:status" && payload == R"("Connected")") connected_ = true;
    changed_.notify_all();
    return {};
  }

  bool wait_connected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return connected_; });
  }
  // The times of the n-th "lol:damage" and "VibrationSent"; nothing when they do not come.
  std::optional<std::pair<Clock::time_point, Clock::time_point>> wait_hit(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return damage_.size() > n && sent_.size() > n; })) {
      for (const auto& e : errors_) std::fprintf(stderr, "bridge error: %s\n", e.c_str());
      return std::nullopt;
    }
    return std::pair{damage_[n], sent_[n]};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> damage_, sent_;
  std::vector<std::string> errors_;
  bool connected_ = false;
};

class Answer final : public Responder {
 public:
  void resolve(json::JsonValue result) override { set("ok " + json::to_string(result)); }
  void resolve_json(std::string result) override { set("ok " + result); }
  void reject(std::string message) override { set("error " + message); }
  std::string wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return text_.has_value(); });
    return text_.value_or("no answer");
  }

 private:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> text_;
};

std::string call(const AppHandle& app, std::string command) {
  auto answer = std::make_shared<Answer>();
  if (!dispatch_command(app, Invocation{std::move(command), json::JsonValue(), answer})) return "not handled";
  return answer->wait();
}

// The toy service's records, read from its stdout.
class ToyService {
 public:
  ToyService() {
    auto peer = testkit::PeerProcess::start(
        {"node", testkit::source_path("tests/peers/toy_service.mjs"), "--verbose", "--pair-after", "0"});
    if (!peer) {
      std::fprintf(stderr, "%s\n", peer.error().c_str());
      std::abort();
    }
    peer_ = std::move(*peer);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }
  std::uint16_t port() const { return peer_->port(); }

  // The time ("t", ms since the peer's start) of the next record of `kind` whose `field` holds
  // `needle`.
  std::optional<double> next(std::string_view kind, std::string_view needle = {}) {
    const auto give_up = Clock::now() + 10s;
    while (Clock::now() < give_up) {
      auto line = peer_->next_line(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()));
      if (!line) break;
      auto record = json::parse(*line);
      if (!record || !record->is_object()) continue;
      const auto* k = record->find("kind");
      if (!k || !k->is_string() || k->as_string() != kind) continue;
      if (!needle.empty() && line->find(needle) == std::string::npos) continue;
      return record->find("t")->as_number().as_f64();
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<testkit::PeerProcess> peer_;
};

// Where the peer's zero lies on this process's clock: the fastest of `rounds` authentication
// requests, whose record lies between sending and the answer. Returns the zero and the half
// round trip that bounds its error.
std::pair<std::int64_t, std::int64_t> peer_clock_zero(ToyService& toy, int rounds) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), toy.port()});
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  std::int64_t best_rtt = std::numeric_limits<std::int64_t>::max();
  std::int64_t zero = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string body = R"({"uid":"clock-)" + std::to_string(i) + R"(","uname":"clock"})";
    const std::string request = "POST /api/lovense/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto sent = Clock::now();
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::asio::streambuf response;
    const std::size_t head = boost::asio::read_until(socket, response, "\r\n\r\n");
    std::string text(boost::asio::buffers_begin(response.data()), boost::asio::buffers_begin(response.data()) + head);
    std::size_t length = 0;
    if (auto at = text.find("content-length: "); at != std::string::npos) length = std::stoul(text.substr(at + 16));
    if (response.size() - head < length) boost::asio::read(socket, response, boost::asio::transfer_exactly(length - (response.size() - head)));
    const auto answered = Clock::now();
    const auto t = toy.next("auth", "clock-" + std::to_string(i) + "\\\"");
    if (!t) continue;
    const std::int64_t rtt = ns(answered) - ns(sent);
    if (rtt < best_rtt) {
      best_rtt = rtt;
      zero = (ns(sent) + ns(answered)) / 2 - static_cast<std::int64_t>(*t * 1e6);
    }
  }
  return {zero, best_rtt / 2};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

void BM_HitRoad(benchmark::State& state) {
  GameClient game;
  auto icons = icon_host();
  ToyService toy;

  auto page = std::make_shared<Page>();
  const AppHandle app{page, std::make_shared<StateRegistry>()};
  GameEndpoints endpoints;  // production pauses: 100 ms between polls
  endpoints.live_client_base_url = game.base_url();
  endpoints.icons = std::make_shared<lol::ChampionIcons>(lol::DataDragonSettings{
      .cdn_base = icons->base_url() + "/cdn",
      .versions_url = icons->base_url() + "/api/versions.json",
      .extra_root_certificates = testkit::TestTls::shared().ca_cert_pem,
  });
  auto app_state = std::make_shared<AppState>(toy.base_url(), false, endpoints);
  setup(app, app_state);

  if (call(app, "lovense_connect") != "ok null" || !page->wait_connected() || call(app, "bridge_start") != "ok null") {
    state.SkipWithError("the program did not connect or start the bridge");
    return;
  }
  const auto [zero, zero_error] = peer_clock_zero(toy, 50);

  std::vector<double> total, inside, detect, peer;
  for (auto _ : state) {
    for (int i = 0; i < kHits; ++i) {
      game.drop();
      const auto received = toy.next("command");
      const auto page_times = page->wait_hit(static_cast<std::size_t>(i));
      const auto served = game.drop_served();
      if (!received || !page_times || !served) {
        state.SkipWithError("a hit got lost on the way");
        return;
      }
      const double t0 = static_cast<double>(ns(*served));
      const double t3 = *received * 1e6 + static_cast<double>(zero);
      total.push_back((t3 - t0) / 1e6);
      inside.push_back((static_cast<double>(ns(page_times->second)) - t0) / 1e6);
      detect.push_back((static_cast<double>(ns(page_times->first)) - t0) / 1e6);
      peer.push_back(total.back() - inside.back());
      // Back to full health, and past the client's 100 ms spacing of toy commands, before the
      // next drop.
      game.heal();
      std::this_thread::sleep_for(150ms);
    }
    state.SetIterationTime(percentile(total, 50) / 1e3);
  }
  call(app, "bridge_stop");
  testkit::block_on(app_state->lol_watcher->stop());

  state.counters["hits"] = static_cast<double>(total.size());
  state.counters["total_p50_ms"] = percentile(total, 50);
  state.counters["total_p99_ms"] = percentile(total, 99);
  state.counters["total_max_ms"] = percentile(total, 100);
  state.counters["inside_p50_ms"] = percentile(inside, 50);
  state.counters["inside_p99_ms"] = percentile(inside, 99);
  state.counters["inside_max_ms"] = percentile(inside, 100);
  state.counters["detect_p50_ms"] = percentile(detect, 50);
  state.counters["peer_p50_ms"] = percentile(peer, 50);
  state.counters["clock_err_ms"] = static_cast<double>(zero_error) / 1e6;
}

BENCHMARK(BM_HitRoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pulsaran::app

BENCHMARK_MAIN();
