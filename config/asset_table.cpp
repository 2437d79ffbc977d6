#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace pulsaran::config {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                           std::size_t plain_size) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // The size is known, so the decoder reads the input in place and writes the result in one go:
  // no staging buffers, no growth, no copies. A stream that wants to write more is not the file
  // the build embedded (nor can it make the program allocate more than that).
  std::vector<std::uint8_t> plain(std::max<std::size_t>(plain_size, 1));
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_out = plain_size;
  std::uint8_t* next_out = plain.data();
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  // Anything but one complete stream filling the result exactly: corrupt, truncated (all input
  // was given), longer than recorded, or followed by other bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) return std::nullopt;
  plain.resize(plain_size);
  return plain;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const std::optional<std::size_t> i = bundle_->index.find(bundle_->keys, key);
  if (!i) return std::nullopt;
  const EmbeddedAsset& entry = bundle_->entries[*i];
  return brotli_decompress(entry.compressed, entry.plain_size);
}

std::vector<CspHash> AssetTable::hashes_for(std::string_view key) const {
  std::vector<CspHash> hashes(bundle_->global_hashes.begin(), bundle_->global_hashes.end());
  for (const PageHashes& page : bundle_->page_hashes) {
    if (page.key == key) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return hashes;
}

}  // namespace pulsaran::config
