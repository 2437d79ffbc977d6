// Signature checks against files signed by Debian's minisign, in both of its formats.

#include "shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "platform/util/base64.hpp"
#include "signing_key.hpp"

namespace pulsaran::shell::minisign {
namespace {

using testing::SigningKey;

// Views the string's bytes as unsigned bytes without copying them, so the span is only valid while
// `text` lives; each call here passes it straight into verify.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Minisign : public ::testing::Test {
 protected:

  // Writes `contents` to one fixed file in the test's folder, then signs it. Each call overwrites
  // that file, so a signature matches only the contents of the call that made it.
  std::string sign(std::string_view contents, SigningKey::Format format = SigningKey::Format::Prehashed,
                   const SigningKey& signer = key()) {
    testing::write_file(dir_ / "file", contents);
    return signer.sign(dir_ / "file", format);
  }

  // Dereferences the parse result unchecked, so it relies on every key that minisign makes
  // parsing.
  static PublicKey public_key(const SigningKey& key) { return *PublicKey::from_base64_file(key.pubkey_base64()); }

  // Made once for the whole program, on first use: minisign's key generation is the slow part.
  static const SigningKey& key() { return SigningKey::shared(0); }
  // The second shared pair, distinct from key(), used where the signer is not the trusted key.
  static const SigningKey& other_key() { return SigningKey::shared(1); }
  // A fresh temporary folder for each test, removed with the fixture.
  testing::TempDir dir_;
};

TEST_F(Minisign, AcceptsBothFormatsOfTheTool) {
  const std::string contents = "the new program";
  for (auto format : {SigningKey::Format::Prehashed, SigningKey::Format::Legacy}) {
    auto signature = Signature::parse(sign(contents, format));
    ASSERT_TRUE(signature) << signature.error();
    // The parsed prehashed flag must match the format minisign was asked for.
    EXPECT_EQ(signature->prehashed, format == SigningKey::Format::Prehashed);
    // This is the trusted comment that SigningKey::sign passes by default.
    EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:update");
    EXPECT_TRUE(verify(public_key(key()), *signature, bytes(contents)));
  }
}

TEST_F(Minisign, RefusesAnyOtherFileKeyOrComment) {
  const std::string contents = "the new program";
  for (auto format : {SigningKey::Format::Prehashed, SigningKey::Format::Legacy}) {
    const Signature signature = *Signature::parse(sign(contents, format));

    // One appended byte: the key id matches, so the signature check itself must refuse it.
    EXPECT_EQ(verify(public_key(key()), signature, bytes("the new program!")).error(), "signature verification failed");
    EXPECT_EQ(verify(public_key(other_key()), signature, bytes(contents)).error(),
              "the signature was made with another key than the one trusted");
    // Another key that claims the right key id: the signature itself decides.
    PublicKey impostor = public_key(other_key());
    // Copying the trusted key's id onto the other key gets past the key-id comparison, which shows
    // the signature check still runs after it.
    impostor.key_id = public_key(key()).key_id;
    EXPECT_EQ(verify(impostor, signature, bytes(contents)).error(), "signature verification failed");
    // A trusted comment changed after signing.
    Signature forged = signature;
    // Only the trusted comment changes and the file's signature still holds, so the error must
    // name the comment's signature.
    forged.trusted_comment = "timestamp:1900000000\tfile:update";
    EXPECT_EQ(verify(public_key(key()), forged, bytes(contents)).error(), "the trusted comment's signature is not valid");
  }
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
  const std::string good = sign("x");
  // Cuts out the second line of a good signature file, between its first and second newline. For
  // example, in "a\nb\nc" the newlines are at 1 and 3, so substr(2, 1) gives "b".
  const std::string signature_line = good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1);
  const struct {
    std::string text;
    std::string error;
  } signatures[] = {
      {"", "invalid signature: not a minisign signature file"},
      {"untrusted comment: x\n" + signature_line + "\n", "invalid signature: not a minisign signature file"},
      {"untrusted comment: x\nnot base64!!\ntrusted comment: c\nAAAA\n", "invalid signature: invalid base64 character"},
      {"untrusted comment: x\nAAAA\ntrusted comment: c\nAAAA\n", "invalid signature: wrong length"},
      {good + "more text\n", "invalid signature: unexpected text after the signature"},
  };
  for (const auto& c : signatures) {
    auto parsed = Signature::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }

  // The key in the application's own "updater" plugin settings must parse, and so must a key that
  // minisign makes. Text that is not base64 must not, and neither must the base64 of two texts
  // that are not a whole public-key file.
  const struct {
    std::string base64;
    bool valid;
  } keys[] = {
      {config::build_app_context().plugins.at("updater").find("pubkey")->as_string(), true},
      {key().pubkey_base64(), true},
      {"%%%", false},
      {util::base64_encode("untrusted comment: x\n"), false},
      {util::base64_encode("untrusted comment: x\nRWQAAAAA\n"), false},
  };
  // Only compares whether parsing succeeded, not which error came back.
  for (const auto& c : keys) EXPECT_EQ(PublicKey::from_base64_file(c.base64).has_value(), c.valid) << c.base64;
}

}  // namespace
}  // namespace pulsaran::shell::minisign
