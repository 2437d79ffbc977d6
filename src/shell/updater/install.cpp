#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pulsaran::shell::updater {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> contents) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) return std::unexpected(failure("cannot read", target));

  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::string temporary = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(failure("cannot write beside", target));

  // Until the rename, every failure leaves the target untouched and removes the half-written file.
  const auto abandon = [&](std::string why) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(why));
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(failure("cannot write", temporary));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(file.get(), existing.st_mode & 07777) != 0) return abandon(failure("cannot set the mode of", temporary));
  if (::fsync(file.get()) != 0) return abandon(failure("cannot flush", temporary));
  if (::close(file.release()) != 0) return abandon(failure("cannot close", temporary));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(failure("cannot replace", target));

  // The rename itself is only durable once the folder is flushed.
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

}  // namespace pulsaran::shell::updater
