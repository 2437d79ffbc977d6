#pragma once
// A helper program started by a test (a Node peer, a script): no shell, its stdout read line by
// line on a private thread, killed and reaped when the test lets go of it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pulsaran::testkit {

struct PeerOptions {
  // The first stdout line that starts with this announces the port, e.g. "listening 40123".
  // Empty: the program serves no port, and start() returns without waiting for a line.
  std::string ready_prefix = "listening ";
  // How long the peer may take to announce itself before the start counts as failed.
  std::chrono::milliseconds ready_within{20'000};
  // Extra "NAME=value" entries added to (or replacing in) the inherited environment.
  std::vector<std::string> environment;
  // Working directory of the child; empty keeps the test's.
  std::string working_directory;
};

class PeerProcess {
 public:
  // Starts argv[0] (looked up in PATH) with argv and waits for its ready line. Errors name the
  // program and what went wrong, including the lines it printed before it failed.
  static std::expected<std::unique_ptr<PeerProcess>, std::string> start(std::vector<std::string> argv,
                                                                        PeerOptions options = {});

  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  int pid() const { return pid_; }

  // The next stdout line after the ready line, waiting up to `within`; nullopt on timeout or
  // when the peer closed its stdout.
  std::optional<std::string> next_line(std::chrono::milliseconds within = std::chrono::seconds(10));
  // Skips lines until one contains `needle` and returns it; nullopt as for next_line.
  std::optional<std::string> wait_for_line(std::string_view needle,
                                           std::chrono::milliseconds within = std::chrono::seconds(10));
  // Every line read so far that has not been taken by next_line / wait_for_line.
  std::vector<std::string> take_lines();

  // Writes `line` and a newline to the peer's stdin (for peers scripted at run time).
  bool send_line(std::string_view line);

  // Closes the peer's stdin, so that it reads the end of its input.
  void close_input();
  // Waits for the peer to end by itself and reaps it: "exit status N" or "signal N".
  std::string wait();

  // Ends the peer now (SIGTERM, then SIGKILL if it lingers) and reaps it. Idempotent.
  void stop();

 private:
  PeerProcess() = default;
  void read_loop();

  int pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string name_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool eof_ = false;
  std::thread reader_;
};

// Absolute path of `relative` inside the source tree (for tests/peers/*.mjs and fixtures).
std::string source_path(std::string_view relative);

}  // namespace pulsaran::testkit
