#pragma once
// A minisign key pair made at test time with Debian's `minisign`, and signatures made with it,
// so that the updater is tested against the real tool's files.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pulsaran::shell::testing {

// Runs a program (no shell) and returns its exit status, or -1 when it could not run.
int run_program(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class SigningKey {
 public:
  enum class Format { Prehashed, Legacy };

  SigningKey();
  // The form the application's settings hold: base64 of the whole public-key file.
  std::string pubkey_base64() const;
  // The .minisig file's text for `file`.
  std::string sign(const std::filesystem::path& file, Format format = Format::Prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:update") const;

 private:
  TempDir dir_;
};

}  // namespace pulsaran::shell::testing
