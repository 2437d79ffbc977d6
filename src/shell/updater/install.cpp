#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <sys/mman.h>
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

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? "." : target.parent_path();
}

}  // namespace

MappedFile::~MappedFile() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

std::expected<StagedFile, std::string> StagedFile::beside(const std::filesystem::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) return std::unexpected(failure("cannot read", target));
  std::string path = (folder_of(target) / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("cannot write beside", target));
  return StagedFile(target, std::move(path), fd, existing.st_mode & 07777);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      size_(other.size_) {}

std::expected<void, std::string> StagedFile::write(std::span<const std::uint8_t> piece) {
  std::size_t written = 0;
  while (written < piece.size()) {
    const ssize_t n = ::write(fd_, piece.data() + written, piece.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("cannot write", path_));
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += piece.size();
  return {};
}

std::expected<MappedFile, std::string> StagedFile::map() const {
  if (size_ == 0) return MappedFile();  // nothing to map, and mmap refuses a length of 0
  void* address = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
  if (address == MAP_FAILED) return std::unexpected(failure("cannot read", path_));
  ::madvise(address, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
  return MappedFile(address, static_cast<std::size_t>(size_));
}

std::expected<void, std::string> StagedFile::install() {
  if (::fchmod(fd_, mode_) != 0) return std::unexpected(failure("cannot set the mode of", path_));
  if (::fsync(fd_) != 0) return std::unexpected(failure("cannot flush", path_));
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(failure("cannot close", path_));
  if (::rename(path_.c_str(), target_.c_str()) != 0) return std::unexpected(failure("cannot replace", target_));
  path_.clear();

  // The rename itself is only durable once the folder is flushed.
  const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace pulsaran::shell::updater
