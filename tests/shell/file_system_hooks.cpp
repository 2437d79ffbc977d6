/*
 * Replaces libc's flock and rename in any program linked with it by defining both with C linkage.
 * Each one runs a hook a test registered, then goes straight to the kernel through syscall. A
 * Hooks singleton, guarded by a mutex, holds at most one pending lock hook and one rename hook
 * with its destination. The setters fill it, and the wrappers take each hook out so it fires once.
 * flock also refuses an exclusive lock on a descriptor opened read-only, with EBADF.
 */
#include "file_system_hooks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace pulsaran::shell::testing {
namespace {

// A hook is taken out before it runs, so that it runs once and may itself lock or rename.
class Hooks {
 public:
  static Hooks& instance() {
    static Hooks hooks;
    return hooks;
  }

  void set_before_lock(std::function<void()> then) {
    std::lock_guard lock(mutex_);
    before_lock_ = std::move(then);
  }
  void set_before_rename(std::filesystem::path destination, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    rename_destination_ = std::move(destination);
    before_rename_ = std::move(then);
  }

  std::function<void()> take_before_lock() {
    std::lock_guard lock(mutex_);
    return std::exchange(before_lock_, {});
  }
  std::function<void()> take_before_rename(const char* destination) {
    std::lock_guard lock(mutex_);
    // Only a rename onto the registered path takes the hook, and other renames leave it waiting.
    if (!before_rename_ || rename_destination_ != destination) return {};
    return std::exchange(before_rename_, {});
  }

 private:
  std::mutex mutex_;
  std::function<void()> before_lock_;
  std::filesystem::path rename_destination_;
  std::function<void()> before_rename_;
};

}  // namespace

void before_next_exclusive_lock(std::function<void()> then) { Hooks::instance().set_before_lock(std::move(then)); }

void before_rename_onto(std::filesystem::path destination, std::function<void()> then) {
  Hooks::instance().set_before_rename(std::move(destination), std::move(then));
}

}  // namespace pulsaran::shell::testing

using pulsaran::shell::testing::Hooks;

extern "C" int flock(int fd, int operation) noexcept {
  if ((operation & LOCK_EX) != 0) {
    // The hook runs before the access-mode check and the lock, so anything it does happens before
    // this lock is tried.
    if (auto hook = Hooks::instance().take_before_lock()) hook();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  // Calling the kernel directly avoids libc's flock, which this definition replaces.
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (auto hook = Hooks::instance().take_before_rename(to)) hook();
  // renameat2 with AT_FDCWD on both paths and no flags behaves as plain rename.
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}
