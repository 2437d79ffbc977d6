#pragma once
// Verification of minisign signatures (Ed25519), as the update feed delivers them: the public
// key as the base64 of a minisign public-key file, the signature as the text of a .minisig file.
// Both signature kinds are accepted: "ED" signs the BLAKE2b-512 digest of the file (minisign's
// default), "Ed" the file itself (legacy). The trusted comment's global signature is checked too,
// so that nobody can pass a signature off with another comment.
//
//   auto key = minisign::PublicKey::from_base64_file(settings.pubkey);
//   auto signature = minisign::Signature::parse(signature_text);
//   auto verified = minisign::verify(*key, *signature, file_bytes);  // std::expected<void, std::string>
//
// A file too large to hold in memory is checked as it arrives, with a `StreamVerifier`.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace pulsaran::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // A public-key file: an optional "untrusted comment:" line, then the base64 of "Ed", the key id
  // and the key.
  static std::expected<PublicKey, std::string> parse(std::string_view file_text);
  // The same file, base64-encoded as a whole (the form the application's settings hold).
  static std::expected<PublicKey, std::string> from_base64_file(std::string_view base64_text);
};

struct Signature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The four lines of a .minisig file.
  static std::expected<Signature, std::string> parse(std::string_view file_text);
};

// Checks `signature` over `data` and over its trusted comment with `key`.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

// verify() for a file that arrives in pieces. An "ED" signature covers the file's BLAKE2b-512
// digest, which is taken piece by piece; a legacy "Ed" one covers the file itself, and Ed25519
// checks that only in one go, so for it finish() needs the whole file once more.
//
//   auto verifier = minisign::StreamVerifier::start(key, signature);  // fails at once on a foreign key
//   verifier->update(piece);                                          // for each piece, in order
//   auto verified = verifier->finish(verifier->needs_whole_file() ? whole_file : std::span<const std::uint8_t>{});
class StreamVerifier {
 public:
  static std::expected<StreamVerifier, std::string> start(const PublicKey& key, const Signature& signature);

  void update(std::span<const std::uint8_t> piece);
  bool needs_whole_file() const { return !signature_.prehashed; }
  // Once, after the last piece. `whole_file` is only read when needs_whole_file().
  std::expected<void, std::string> finish(std::span<const std::uint8_t> whole_file = {});

  struct DigestDeleter {
    void operator()(evp_md_ctx_st* digest) const;
  };

 private:
  StreamVerifier(const PublicKey& key, const Signature& signature) : key_(key), signature_(signature) {}

  PublicKey key_;
  Signature signature_;
  std::unique_ptr<evp_md_ctx_st, DigestDeleter> digest_;  // "ED" only
  bool digest_failed_ = false;
};

}  // namespace pulsaran::shell::minisign
