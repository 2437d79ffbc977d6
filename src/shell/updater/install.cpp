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
// A named staged file's name until it holds its lock: its staged name with this ending.
constexpr std::string_view kDraftEnding = ".new";
// How often a name is drawn anew before giving up: only a race with a sweep, or another file
// that drew the same six letters, asks for another.
constexpr int kAttempts = 100;

std::string failure(std::string_view what, std::string_view subject) {
  return std::string(what) + " " + std::string(subject) + ": " + std::strerror(errno);
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? "." : target.parent_path();
}

std::string staged_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

// A staged file's name, or a draft's.
bool is_staged_name(std::string_view name, std::string_view prefix) {
  if (name.ends_with(kDraftEnding)) name.remove_suffix(kDraftEnding.size());
  return name.size() == prefix.size() + kNameSuffix && name.starts_with(prefix) &&
         std::ranges::all_of(name.substr(prefix.size()), [](char c) { return kNameLetters.contains(c); });
}

// Every staged file holds an exclusive lock from before it has a name the sweep removes until
// that name is gone; a killed process's lock goes with it. So a staged file that the sweep can
// lock is one nobody writes any more. The sweep asks for a shared lock, which needs no more than
// its read-only descriptor on every file system (NFS and SMB emulate flock with byte-range
// locks, and there an exclusive one needs write access). Where the file system has no such
// locks nothing is swept: better a stale file than another's download gone.
bool lock(int fd, int kind) { return ::flock(fd, kind | LOCK_NB) == 0; }

// The named files that downloads ended by a kill, a crash or a closed window left, drafts among
// them, and a linked name that a kill caught just before its rename. Only a best effort: whatever
// cannot go now goes the next time, and the new download does not depend on it.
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
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && lock(fd, LOCK_SH)) ::unlink(path.c_str());
    ::close(fd);
  }
}

// Renames `from` to `to` unless `to` exists, or fails with EEXIST. Where the file system cannot
// refuse to replace (NFS), it looks first: no other draft takes the name meanwhile, since
// mkostemps gives no two drafts that exist the same six letters.
bool rename_unless_taken(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A named staged file, locked before it takes a name the sweep counts as a staged file's: it is
// made under a draft name, locked, then renamed. A kill before the rename leaves a draft, which
// the sweep removes too; so it may also remove a draft not yet locked, and the rename, finding
// it gone, has the download start again with a new one.
std::expected<std::pair<std::string, int>, std::string> create_named(const std::filesystem::path& target) {
  const std::string draft_template =
      (folder_of(target) / (staged_prefix(target) + std::string(kNameSuffix, 'X'))).string() + std::string(kDraftEnding);
  int refused = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string draft = draft_template;
    const int fd = ::mkostemps(draft.data(), static_cast<int>(kDraftEnding.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure("cannot write beside", target.string()));
    std::string staged = draft.substr(0, draft.size() - kDraftEnding.size());
    const bool locked = lock(fd, LOCK_EX);
    if (locked && rename_unless_taken(draft, staged)) return std::pair(std::move(staged), fd);
    refused = errno;
    ::close(fd);
    // A sweep holds the draft and removes it, or removed it before it was locked.
    if (refused == EWOULDBLOCK || refused == ENOENT) continue;
    ::unlink(draft.c_str());
    if (refused == EEXIST) continue;  // another staged file has the letters
    errno = refused;
    return std::unexpected(locked ? failure("cannot name", staged) : failure("cannot lock", draft));
  }
  errno = refused;
  return std::unexpected(failure("cannot write beside", target.string()));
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
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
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
      // Nobody else can open it yet; the lock is for the moment it is named to be installed.
      if (lock(fd, LOCK_EX)) return StagedFile(target, {}, fd, mode);
      std::string refused = failure("cannot lock the update beside", target.string());
      ::close(fd);
      return std::unexpected(std::move(refused));
    }
    if (!unnamed_refused()) return std::unexpected(failure("cannot write beside", target.string()));
  }
  auto named = create_named(target);
  if (!named) return std::unexpected(named.error());
  return StagedFile(target, std::move(named->first), named->second, mode);
}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());  // before the lock goes with the descriptor
  if (fd_ >= 0) ::close(fd_);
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
  // The descriptor, and with it the lock, stays until the rename is done: a download that starts
  // meanwhile would otherwise sweep the verified file away.
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(failure("cannot replace", target_.string()));
  }
  path_.clear();
  ::close(std::exchange(fd_, -1));  // what closing could report, the fsync above has

  // The rename itself is only durable once the folder is flushed.
  const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace pulsaran::shell::updater
