/*
 * Parses minisign public-key and signature files and checks Ed25519 signatures with OpenSSL's EVP
 * interface. Both parsers split the text with lines_of, base64-decode a record with decode and cut
 * fixed-size fields out of it. verify and StreamVerifier share one path: start rejects a key-id
 * mismatch and, for prehashed signatures, opens a BLAKE2b-512 digest. update feeds that digest.
 * finish checks the signature over the digest or the whole file, then the global signature over
 * the signature bytes plus the trusted comment. Calls must go start, then update for each piece in
 * order, then finish.
 */
#include "shell/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/util/base64.hpp"

namespace pulsaran::shell::minisign {

namespace {

// Both prefixes are matched at a line's start. The trailing space is part of kTrusted, so cutting
// kTrusted.size() characters leaves only the comment text.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their "\n" (or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline ends the loop without adding an empty line, but blank lines in between stay:
  // "a\r\n\nb\n" gives "a", "", "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, std::size_t size,
                                                             std::string_view what) {
  auto bytes = util::base64_decode(text);
  if (!bytes) return std::unexpected("invalid " + std::string(what) + ": " + std::string(util::to_string(bytes.error())));
  // Every record has a fixed size, so any other decoded length is refused before callers index
  // into the bytes.
  if (bytes->size() != size) return std::unexpected("invalid " + std::string(what) + ": wrong length");
  return std::move(*bytes);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, StreamVerifier::DigestDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null digest type. Any setup failure yields false,
  // which callers report as a failed signature.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

constexpr std::string_view kNoBlake2b = "BLAKE2b-512 is not available";

}  // namespace

std::expected<PublicKey, std::string> PublicKey::parse(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  // Blank and untrusted-comment lines are dropped wherever they stand, so exactly one line must
  // remain for the key record.
  std::erase_if(lines, [](std::string_view line) { return line.empty() || line.starts_with(kUntrusted); });
  if (lines.size() != 1) return std::unexpected(std::string("invalid public key: expected one key line"));
  // 42 bytes: two algorithm bytes, the 8-byte key id and the 32-byte key.
  auto record = decode(lines.front(), 42, "public key");
  if (!record) return std::unexpected(record.error());
  if ((*record)[0] != 'E' || (*record)[1] != 'd') {
    return std::unexpected(std::string("invalid public key: unsupported algorithm"));
  }
  PublicKey key;
  std::copy_n(record->begin() + 2, 8, key.key_id.begin());
  std::copy_n(record->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<PublicKey, std::string> PublicKey::from_base64_file(std::string_view base64_text) {
  auto file = util::base64_decode(base64_text);
  if (!file) return std::unexpected("invalid public key: " + std::string(util::to_string(file.error())));
  return parse(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<Signature, std::string> Signature::parse(std::string_view file_text) {
  const std::vector<std::string_view> lines = lines_of(file_text);
  // lines[0] holds the untrusted comment, lines[1] the signature record, lines[2] the trusted
  // comment and lines[3] the global signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("invalid signature: not a minisign signature file"));
  }
  // Blank lines after the fourth are tolerated; any other text is not.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) return std::unexpected(std::string("invalid signature: unexpected text after the signature"));
  }
  // 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte signature.
  auto record = decode(lines[1], 74, "signature");
  if (!record) return std::unexpected(record.error());
  Signature signature;
  if ((*record)[0] != 'E' || ((*record)[1] != 'D' && (*record)[1] != 'd')) {
    return std::unexpected(std::string("invalid signature: unsupported algorithm"));
  }
  signature.prehashed = (*record)[1] == 'D';
  std::copy_n(record->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(record->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3], 64, "global signature");
  if (!global) return std::unexpected(global.error());
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  auto verifier = StreamVerifier::start(key, signature);
  if (!verifier) return std::unexpected(verifier.error());
  verifier->update(data);
  return verifier->finish(data);
}

void StreamVerifier::DigestDeleter::operator()(EVP_MD_CTX* digest) const { EVP_MD_CTX_free(digest); }

std::expected<StreamVerifier, std::string> StreamVerifier::start(const PublicKey& key, const Signature& signature) {
  // Checked first, so a signature from another key fails before any digest is set up or any data
  // is read.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the signature was made with another key than the one trusted"));
  }
  StreamVerifier verifier(key, signature);
  if (signature.prehashed) {
    verifier.digest_.reset(EVP_MD_CTX_new());
    if (!verifier.digest_ || EVP_DigestInit_ex(verifier.digest_.get(), EVP_blake2b512(), nullptr) != 1) {
      return std::unexpected(std::string(kNoBlake2b));
    }
  }
  return verifier;
}

void StreamVerifier::update(std::span<const std::uint8_t> piece) {
  // After one failed update the remaining pieces are skipped, and finish then reports the failure.
  if (!signature_.prehashed || digest_failed_) return;
  digest_failed_ = EVP_DigestUpdate(digest_.get(), piece.data(), piece.size()) != 1;
}

std::expected<void, std::string> StreamVerifier::finish(std::span<const std::uint8_t> whole_file) {
  bool valid = false;
  if (signature_.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    // BLAKE2b-512 yields 64 bytes; any other length is treated like an unavailable digest.
    if (digest_failed_ || EVP_DigestFinal_ex(digest_.get(), digest.data(), &length) != 1 || length != digest.size()) {
      return std::unexpected(std::string(kNoBlake2b));
    }
    valid = ed25519_verify(key_, signature_.signature, digest);
  } else {
    valid = ed25519_verify(key_, signature_.signature, whole_file);
  }
  if (!valid) return std::unexpected(std::string("signature verification failed"));

  // The global signature covers the 64 signature bytes followed by the comment text, so a
  // 10-character comment makes a 74-byte message.
  std::vector<std::uint8_t> signed_comment(signature_.signature.begin(), signature_.signature.end());
  signed_comment.insert(signed_comment.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (!ed25519_verify(key_, signature_.global_signature, signed_comment)) {
    return std::unexpected(std::string("the trusted comment's signature is not valid"));
  }
  return {};
}

}  // namespace pulsaran::shell::minisign
