#pragma once
// Installing an update on Linux: the update's file atomically takes the place of the program's
// executable. It is written beside the target (same file system) while it downloads, then
// flushed, given the target's permissions and renamed over it, so the target is at every moment
// either the old program or the whole new one. The running process keeps its old image until it
// restarts.
//
// While it downloads the file has no name (O_TMPFILE), so the kernel frees it however the process
// ends: closing the window ends it with _Exit, and a kill or a crash runs no destructor either. It
// is named only once verified, for the moment until the rename. A file system without unnamed
// files gets a hidden named file instead, which such an end leaves behind, so every download first
// removes what earlier ones left.
//
//   auto staged = StagedFile::beside(executable);
//   staged->write(piece);               // for each piece, as it arrives
//   auto view = staged->map();          // to read it all again without holding it on the heap
//   staged->install();                  // or drop it: the half-written file goes with it

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace pulsaran::shell::updater {

// A read-only mapping of a file, released with it.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(address_), size_}; }

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// The update's file beside the target: unnamed where the file system allows it, otherwise
// ".<name>.update-XXXXXX". Unless it was installed it is gone when dropped, so no failure leaves a
// half-written file behind.
class StagedFile {
 public:
  // Named is what a file system without unnamed files gets; tests ask for it to reach that path.
  enum class Naming { UnnamedWherePossible, Named };

  // Fails when the target cannot be read or nothing can be written beside it. First removes the
  // staged files of earlier runs that ended before they could, unless another running instance
  // of the program is still writing one.
  static std::expected<StagedFile, std::string> beside(const std::filesystem::path& target,
                                                       Naming naming = Naming::UnnamedWherePossible);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;

  std::expected<void, std::string> write(std::span<const std::uint8_t> piece);
  // Everything written so far, from the page cache rather than the heap.
  std::expected<MappedFile, std::string> map() const;
  // Gives the file the target's permissions, flushes it and renames it over the target.
  std::expected<void, std::string> install();

 private:
  StagedFile(std::filesystem::path target, std::string path, int fd, unsigned mode)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd), mode_(mode) {}

  // Where the file is beside the target, to which errors refer.
  std::string shown() const;

  std::filesystem::path target_;
  std::string path_;  // the file's name while it has one; empty once installed or moved from
  int fd_ = -1;
  unsigned mode_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace pulsaran::shell::updater
