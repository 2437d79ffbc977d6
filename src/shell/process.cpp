/*
 * Finds out how this process was started and restarts it in place. `current` reads the
 * executable's path from /proc/self/exe, drops a trailing " (deleted)", and pairs it with
 * `command_line_args`, which splits /proc/self/cmdline at its NUL bytes. `restart_process` builds
 * a null-terminated argv from those strings, flushes stdio, marks descriptors from 3 upward
 * close-on-exec, then calls execv.
 */
#include "shell/process.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace pulsaran::shell {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::vector<std::string> command_line_args() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  // An unreadable file gives an empty string, and so an empty list.
  const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    // Each argument ends in a NUL, so "a\0b\0" gives "a" and "b"; a last piece without one is kept
    // whole.
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::expected<ProcessImage, std::string> ProcessImage::current() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink neither terminates nor reports truncation, so a length that fills the buffer counts
  // as a failure.
  if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
    return std::unexpected(errno_text("cannot read the executable's path"));
  }
  path.resize(static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return ProcessImage{std::move(path), command_line_args()};
}

std::string restart_process(const ProcessImage& image) {
  if (image.args.empty()) return "cannot restart: the command line is empty";
  std::vector<char*> argv;
  argv.reserve(image.args.size() + 1);
  for (const std::string& arg : image.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers.
  std::fflush(nullptr);
  // Descriptors that a library opened without O_CLOEXEC (a display connection, a web process's
  // socket) must not leak into the new image.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return errno_text("cannot restart");
  ::execv(image.executable.c_str(), argv.data());
  // Reached only when execv failed, with errno still set by it.
  return errno_text(("cannot restart " + image.executable).c_str());
}

}  // namespace pulsaran::shell
