/*
 * Makes minisign key pairs in a temporary folder by running the minisign program, and signs files
 * with it, throwing std::runtime_error with the tool's output whenever it exits with a nonzero
 * status.
 */
#include "signing_key.hpp"

#include <stdexcept>
#include <vector>

#include "platform/util/base64.hpp"

namespace pulsaran::shell::testing {

SigningKey::SigningKey() {
  // -W makes a secret key without a password, so signing later never prompts.
  const auto made = run_program_output({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                                        (dir_ / "key.sec").string()});
  if (made.status != 0) throw std::runtime_error("minisign -G failed: " + made.output);
}

const SigningKey& SigningKey::shared(int which) {
  // Both pairs are made together on the first call; any value other than 0 picks the second.
  static const SigningKey keys[2];
  return keys[which == 0 ? 0 : 1];
}

std::string SigningKey::pubkey_base64() const { return util::base64_encode(read_file(dir_ / "key.pub")); }

std::string SigningKey::sign(const std::filesystem::path& file, Format format, std::string_view trusted_comment) const {
  // Every call writes the same signature file, so its text is read back straight after the tool
  // ends.
  const std::filesystem::path signature = dir_ / "signature.minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-x", signature.string(),
                                "-t", std::string(trusted_comment), "-m", file.string()};
  // Puts -l right after -S, asking minisign for the legacy signature.
  if (format == Format::Legacy) argv.insert(argv.begin() + 2, "-l");
  const auto signed_file = run_program_output(argv);
  if (signed_file.status != 0) throw std::runtime_error("minisign -S failed: " + signed_file.output);
  return read_file(signature);
}

}  // namespace pulsaran::shell::testing
