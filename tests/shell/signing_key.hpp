#pragma once
// A minisign key pair made at test time with Debian's `minisign`, and signatures made with it,
// so that the updater is tested against the real tool's files.

#include <filesystem>
#include <string>
#include <string_view>

#include "test_tools.hpp"

namespace pulsaran::shell::testing {

class SigningKey {
 public:
  enum class Format { Prehashed, Legacy };

  SigningKey();
  // One of two key pairs kept for the whole test program, made on first use.
  static const SigningKey& shared(int which);
  // The form the application's settings hold: base64 of the whole public-key file.
  std::string pubkey_base64() const;
  // The .minisig file's text for `file`.
  std::string sign(const std::filesystem::path& file, Format format = Format::Prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:update") const;

 private:
  TempDir dir_;
};

}  // namespace pulsaran::shell::testing
