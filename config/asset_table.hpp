#pragma once
// The web page's files, compiled into the program brotli-compressed, and the content-security-
// policy hashes that the build recorded for them. The build lays the data down as an
// `AssetBundle` (see tools/embed_frontend.cpp); `AssetTable` is the read side over it.
//
//   const AssetTable& assets = context.assets;
//   if (auto page = assets.get("/index.html")) use(*page);          // decompressed anew each call
//   for (const CspHash& h : assets.hashes_for("/index.html")) ...   // global hashes, then the page's

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/perfect_index.hpp"

namespace pulsaran::config {

struct EmbeddedAsset {
  std::string_view key;                     // "/assets/index-BkEWD3g3.js": begins with "/"
  std::span<const std::uint8_t> compressed;  // brotli (RFC 7932)
  std::size_t plain_size = 0;                // recorded by the build: decoding needs no guessing
};

enum class CspHashKind : std::uint8_t { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string_view source;  // "'sha256-<44 base64 characters>'", as written into the policy
};

struct PageHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// Constant data written by the build.
struct AssetBundle {
  std::span<const EmbeddedAsset> entries;
  std::span<const std::string_view> keys;  // the entries' keys, in the same order, for `index`
  PerfectIndexView index;
  std::span<const CspHash> global_hashes;
  std::span<const PageHashes> page_hashes;
  // The scripts that the shell injects into every page; `global_hashes` holds their digests.
  std::span<const std::string_view> init_scripts;
};

class AssetTable {
 public:
  explicit AssetTable(const AssetBundle& bundle) : bundle_(&bundle) {}

  // The file's decompressed bytes, or nothing when the key is absent or its data does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Key and compressed bytes of every file, in table order.
  std::span<const EmbeddedAsset> entries() const { return bundle_->entries; }

  // The global hashes followed by the key's own list (none when the key has no list).
  std::vector<CspHash> hashes_for(std::string_view key) const;

  std::span<const std::string_view> init_scripts() const { return bundle_->init_scripts; }

 private:
  const AssetBundle* bundle_;
};

// The page as the UI build produced it (dist/), laid down by the build.
const AssetBundle& embedded_frontend();

// Decodes one whole brotli stream of `plain_size` decoded bytes; nothing when it is corrupt,
// truncated, of another size or followed by other bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                           std::size_t plain_size);

}  // namespace pulsaran::config
