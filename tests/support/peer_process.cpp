#include "support/peer_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace pulsaran::testkit {
namespace {

std::string find_in_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

// The inherited environment with `overrides` ("NAME=value") put in place of same-named entries.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || name_of(o) == name_of(entry);
    if (!replaced) result.emplace_back(entry);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::expected<std::unique_ptr<PeerProcess>, std::string> PeerProcess::start(std::vector<std::string> argv,
                                                                             PeerOptions options) {
  if (argv.empty()) return std::unexpected("PeerProcess: empty argv");
  std::string program = find_in_path(argv[0]);
  if (program.empty()) return std::unexpected("PeerProcess: " + argv[0] + " not found in PATH");

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  auto env = merged_environment(options.environment);
  auto envp = pointers(env);
  auto args = pointers(argv);

  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Its own process group so that stop() reaches grandchildren too; dies with the test.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);

  std::unique_ptr<PeerProcess> peer(new PeerProcess());
  peer->pid_ = pid;
  peer->stdout_fd_ = out[0];
  peer->stdin_fd_ = in[1];
  peer->name_ = argv.size() > 1 ? argv[0] + " " + argv[1] : argv[0];
  peer->reader_ = std::thread([p = peer.get()] { p->read_loop(); });
  if (options.ready_prefix.empty()) return peer;

  std::unique_lock lock(peer->mutex_);
  std::string before;
  auto deadline = std::chrono::steady_clock::now() + options.ready_within;
  while (true) {
    while (!peer->lines_.empty()) {
      std::string line = std::move(peer->lines_.front());
      peer->lines_.pop_front();
      if (line.starts_with(options.ready_prefix)) {
        int port = std::atoi(line.c_str() + options.ready_prefix.size());
        if (port <= 0 || port > 65535) {
          lock.unlock();
          return std::unexpected(peer->name_ + ": bad ready line \"" + line + "\"");
        }
        peer->port_ = static_cast<std::uint16_t>(port);
        return peer;
      }
      before += line + "\n";
    }
    if (peer->eof_) {
      lock.unlock();
      return std::unexpected(peer->name_ + " ended before announcing its port; it printed:\n" + before);
    }
    if (peer->changed_.wait_until(lock, deadline) == std::cv_status::timeout && peer->lines_.empty()) {
      lock.unlock();
      return std::unexpected(peer->name_ + " did not announce its port in time; it printed:\n" + before);
    }
  }
}

void PeerProcess::read_loop() {
  std::string pending;
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::size_t newline;
    std::vector<std::string> complete;
    while ((newline = pending.find('\n', start)) != std::string::npos) {
      std::size_t end = newline > start && pending[newline - 1] == '\r' ? newline - 1 : newline;
      complete.emplace_back(pending, start, end - start);
      start = newline + 1;
    }
    pending.erase(0, start);
    if (!complete.empty()) {
      std::lock_guard lock(mutex_);
      for (auto& line : complete) lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  if (!pending.empty()) lines_.push_back(std::move(pending));
  eof_ = true;
  changed_.notify_all();
}

std::optional<std::string> PeerProcess::next_line(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, within, [&] { return !lines_.empty() || eof_; }) || lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<std::string> PeerProcess::wait_for_line(std::string_view needle, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = next_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
  }
}

std::vector<std::string> PeerProcess::take_lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return result;
}

bool PeerProcess::send_line(std::string_view line) {
  // A peer that already ended must fail the write, not kill the test with SIGPIPE.
  static const bool sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;
  std::string data(line);
  data.push_back('\n');
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(stdin_fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void PeerProcess::close_input() {
  if (stdin_fd_ >= 0) ::close(std::exchange(stdin_fd_, -1));
}

std::string PeerProcess::wait() {
  int status = 0;
  if (pid_ <= 0 || ::waitpid(std::exchange(pid_, -1), &status, 0) < 0) return "not waited for";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

void PeerProcess::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 200 && !reaped; ++i) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) ::usleep(10'000);
    }
    if (!reaped) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  close_input();
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
}

PeerProcess::~PeerProcess() { stop(); }

std::string source_path(std::string_view relative) {
  return (std::filesystem::path(PULSARAN_SOURCE_DIR) / relative).string();
}

}  // namespace pulsaran::testkit
