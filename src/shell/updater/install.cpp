#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace pulsaran::shell::updater {

namespace {

// mkostemp's alphabet for the six characters that end a staged file's name.
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kNameSuffix = 6;

std::string failure(std::string_view what, std::string_view subject) {
  return std::string(what) + " " + std::string(subject) + ": " + std::strerror(errno);
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? "." : target.parent_path();
}

std::string staged_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

bool is_staged_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kNameSuffix && name.starts_with(prefix) &&
         std::ranges::all_of(name.substr(prefix.size()), [](char c) { return kNameLetters.contains(c); });
}

// Every staged file holds this lock while its download runs; a killed process's lock is gone
// with it. So a staged file that can be locked is one nobody writes any more. Where the file
// system has no such locks nothing is swept: better a stale file than another's download gone.
bool lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The named files that downloads ended by a kill, a crash or a closed window left, and a linked
// name that a kill caught just before its rename. Only a best effort: whatever cannot go now goes
// the next time, and the new download does not depend on it.
void remove_leftovers(const std::filesystem::path& target) {
  const std::string prefix = staged_prefix(target);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder_of(target), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::filesystem::path& path = entry->path();
    if (!is_staged_name(path.filename().native(), prefix)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat file {};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && lock(fd)) ::unlink(path.c_str());
    ::close(fd);
  }
}

// An unnamed file in `folder`, or -1 with errno set.
int open_unnamed(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

bool unnamed_refused() { return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL; }

// Names the unnamed file `fd` like a named staged file, so that the next download's sweep finds
// it should a kill come before the rename.
std::expected<std::string, std::string> link_beside(int fd, const std::filesystem::path& target) {
  const std::string open_file = "/proc/self/fd/" + std::to_string(fd);
  const std::string prefix = (folder_of(target) / staged_prefix(target)).string();
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, kNameLetters.size() - 1);
  std::string path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix;
    for (std::size_t i = 0; i < kNameSuffix; ++i) path += kNameLetters[letter(random)];
    if (::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
    if (errno != EEXIST) break;
  }
  return std::unexpected(failure("cannot name", path));
}

}  // namespace

MappedFile::~MappedFile() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

std::expected<StagedFile, std::string> StagedFile::beside(const std::filesystem::path& target, Naming naming) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) return std::unexpected(failure("cannot read", target.string()));
  const unsigned mode = existing.st_mode & 07777;
  remove_leftovers(target);

  if (naming == Naming::UnnamedWherePossible) {
    const int fd = open_unnamed(folder_of(target));
    if (fd >= 0) {
      lock(fd);
      return StagedFile(target, {}, fd, mode);
    }
    if (!unnamed_refused()) return std::unexpected(failure("cannot write beside", target.string()));
  }
  std::string path = (folder_of(target) / (staged_prefix(target) + std::string(kNameSuffix, 'X'))).string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("cannot write beside", target.string()));
  lock(fd);
  return StagedFile(target, std::move(path), fd, mode);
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

std::string StagedFile::shown() const { return path_.empty() ? "the update beside " + target_.string() : path_; }

std::expected<void, std::string> StagedFile::write(std::span<const std::uint8_t> piece) {
  std::size_t written = 0;
  while (written < piece.size()) {
    const ssize_t n = ::write(fd_, piece.data() + written, piece.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("cannot write", shown()));
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += piece.size();
  return {};
}

std::expected<MappedFile, std::string> StagedFile::map() const {
  if (size_ == 0) return MappedFile();  // nothing to map, and mmap refuses a length of 0
  void* address = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
  if (address == MAP_FAILED) return std::unexpected(failure("cannot read", shown()));
  ::madvise(address, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
  return MappedFile(address, static_cast<std::size_t>(size_));
}

std::expected<void, std::string> StagedFile::install() {
  if (::fchmod(fd_, mode_) != 0) return std::unexpected(failure("cannot set the mode of", shown()));
  if (::fsync(fd_) != 0) return std::unexpected(failure("cannot flush", shown()));
  if (path_.empty()) {
    auto named = link_beside(fd_, target_);
    if (!named) return std::unexpected(named.error());
    path_ = std::move(*named);  // from here on the destructor removes it, should the rename fail
  }
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(failure("cannot close", shown()));
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(failure("cannot replace", target_.string()));
  }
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
