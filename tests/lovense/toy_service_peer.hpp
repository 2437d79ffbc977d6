#pragma once
// The scripted toy service (tests/peers/toy_service.mjs) as a test sees it: started with its
// records on stdout, commanded through stdin, its records read back as JSON.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "support/peer_process.hpp"

namespace pulsaran::lovense::testing {

class ToyServicePeer {
 public:
  using Record = json::JsonValue;

  // Starts the peer with `options` (its command-line flags); fails the test when it cannot.
  explicit ToyServicePeer(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {"node", testkit::source_path("tests/peers/toy_service.mjs"), "--verbose"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto peer = testkit::PeerProcess::start(std::move(argv));
    if (!peer) {
      ADD_FAILURE() << peer.error() << " (tests/peers needs `npm ci`; scripts/setup runs it)";
      return;
    }
    peer_ = std::move(*peer);
  }

  bool started() const { return peer_ != nullptr; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }

  // One control command, e.g. {"op":"pair"}. Commands run in the order sent.
  void command(std::string_view json) { peer_->send_line(json); }

  // Every record so far (those of the given kind when `kind` is not empty).
  std::vector<Record> records(std::string_view kind = {}) {
    drain(std::chrono::milliseconds(0));
    std::vector<Record> out;
    for (const auto& r : history_)
      if (kind.empty() || kind_of(r) == kind) out.push_back(r);
    return out;
  }

  // Waits until `count` records of `kind` that satisfy `match` exist; returns them all.
  std::vector<Record> wait_for(std::string_view kind, std::size_t count,
                               const std::function<bool(const Record&)>& match = {}) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<Record> found;
      for (const auto& r : history_)
        if (kind_of(r) == kind && (!match || match(r))) found.push_back(r);
      if (found.size() >= count) return found;
      const auto now = std::chrono::steady_clock::now();
      if (now >= give_up) {
        ADD_FAILURE() << "the toy service recorded " << found.size() << " of " << count << " \"" << kind << "\"";
        return found;
      }
      drain(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - now));
    }
  }

  // Text frames the service received from the client, byte for byte, in arrival order.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const auto& r : records("frame")) out.push_back(r.find("text")->as_string());
    return out;
  }

  static std::string_view kind_of(const Record& r) {
    const auto* kind = r.find("kind");
    return kind && kind->is_string() ? std::string_view(kind->as_string()) : std::string_view();
  }

 private:
  // Reads what the peer printed; waits up to `within` for the first new line.
  void drain(std::chrono::milliseconds within) {
    if (!peer_) return;
    if (within.count() > 0) {
      if (auto line = peer_->next_line(within)) keep(*line);
    }
    for (const auto& line : peer_->take_lines()) keep(line);
  }

  void keep(const std::string& line) {
    auto record = json::parse(line);
    if (record && record->is_object()) history_.push_back(std::move(*record));
  }

  std::unique_ptr<testkit::PeerProcess> peer_;
  std::vector<Record> history_;
};

}  // namespace pulsaran::lovense::testing
