#pragma once
// A WebSocket server on 127.0.0.1 (plain or TLS with the test certificate) for the client's
// tests, on its own thread. Clients drive it with text messages:
//   "echo X"    -> text X back           "binary X" -> binary X back
//   "ping X"    -> a Ping with payload X  "close"    -> a Close frame (1000, "bye")
//   "drop"      -> the TCP connection cut without a Close frame
// and it records what it received: "text:X", "pong:X", "ping:X", "close:CODE", and "end" after
// a completed closing handshake or "end:<error>" when the connection ended otherwise.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pulsaran::ws::testing {

class LoopbackWebSocketServer {
 public:
  enum class Tls { Off, On };
  explicit LoopbackWebSocketServer(Tls tls = Tls::Off);
  ~LoopbackWebSocketServer();

  std::uint16_t port() const;
  std::string url(const std::string& target = "/") const;

  std::vector<std::string> events() const;
  // Waits until `count` events were recorded (or 20 s passed) and returns them.
  std::vector<std::string> wait_for_events(std::size_t count) const;
  // The opening handshake requests seen: target and header lines.
  std::vector<std::string> handshake_targets() const;
  std::vector<std::vector<std::pair<std::string, std::string>>> handshake_headers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pulsaran::ws::testing
