#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace pulsaran::config {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> plain;
  plain.reserve(compressed.size());
  // The input is already in memory, so the decoder reads it in place; only the output goes
  // through a small buffer.
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.insert(plain.end(), buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not what the build wrote.
        if (available_in != 0) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given at once
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const std::optional<std::size_t> i = bundle_->index.find(bundle_->keys, key);
  if (!i) return std::nullopt;
  return brotli_decompress(bundle_->entries[*i].compressed);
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
