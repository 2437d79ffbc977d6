#pragma once
// The file system as an update's download meets it at its worst moments. Link
// file_system_hooks.cpp into a program to replace libc's flock and rename in it:
// - flock behaves as NFS and SMB have it, where it is emulated with byte-range locks: an
//   exclusive lock needs a descriptor open for writing, and fails with EBADF on one that is not;
// - a test runs its own code just before a lock or a rename, where another download (another
//   running copy of the program, or the same window) may start, or a kill may come.

#include <filesystem>
#include <functional>

namespace pulsaran::shell::testing {

// Runs `then` once, on the thread that asks, just before the next exclusive lock is taken.
void before_next_exclusive_lock(std::function<void()> then);

// Runs `then` once just before the next rename onto `destination`.
void before_rename_onto(std::filesystem::path destination, std::function<void()> then);

}  // namespace pulsaran::shell::testing
