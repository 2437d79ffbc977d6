/*
 * Tests AssetTable over bundles of brotli-compressed files. get finds a key through a perfect-hash
 * index and decompresses its bytes, entries exposes the stored records, and hashes_for joins the
 * global content-security hashes with a page's own. It also covers how strict brotli_decompress
 * is, the index builder on its own, and the bundle the build embeds in the program. Expected
 * hashes are computed here with OpenSSL's SHA-256, in the same quoted source form the table
 * stores.
 */
#include "config/asset_table.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "config/app_context.hpp"
#include "config/fixture.hpp"
#include "platform/util/base64.hpp"

namespace pulsaran::config {
namespace {

using testing::as_text;
using testing::fixture_path;
using testing::read_bytes;

// Hashes the text with OpenSSL's one-shot EVP_Digest, base64-encodes the digest and wraps it as
// 'sha256-…'. 32 digest bytes give 44 base64 characters, which with the 8-character prefix and the
// closing quote makes 53.
std::string csp_sha256(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "'sha256-" + util::base64_encode(std::span<const std::uint8_t>(digest.data(), length)) + "'";
}

TEST(AssetTable, GetReturnsEachFileDecompressed) {
  const AssetTable table(fixture_frontend());
  for (const char* key : {"/index.html", "/assets/index-BkEWD3g3.js", "/assets/index-DZ7hQiB-.css",
                          "/pulsaran_logo.jpg", "/guide/index.html", "/inline.html"}) {
    const auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_bytes(fixture_path(std::string("dist") + key))) << key;
  }
}

// Lookup compares whole keys byte for byte, with no case folding, path clean-up or slash trimming.
// The 12-byte view with a trailing NUL must not match "/index.html", so the full view length takes
// part.
TEST(AssetTable, KeysMatchExactly) {
  const AssetTable table(fixture_frontend());
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html",
                          "/guide", "/assets/index-bkewd3g3.js"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)).has_value());
}

// Entries keep the bundle's order and hold the compressed bytes. plain_size must equal the file's
// size, and decompressing an entry must give exactly what get returns.
TEST(AssetTable, EntriesInTableOrderWithCompressedBytes) {
  const AssetTable table(fixture_frontend());
  const auto entries = table.entries();
  const char* keys[] = {"/index.html",        "/assets/index-BkEWD3g3.js", "/assets/index-DZ7hQiB-.css",
                        "/pulsaran_logo.jpg", "/guide/index.html",         "/inline.html"};
  ASSERT_EQ(entries.size(), std::size(keys));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, keys[i]);
    EXPECT_EQ(entries[i].plain_size, read_bytes(fixture_path(std::string("dist") + keys[i])).size());
    EXPECT_EQ(brotli_decompress(entries[i].compressed, entries[i].plain_size), table.get(keys[i]));
  }
}

// The single init script's hash comes first for every key, followed by the page's own hashes.
TEST(AssetTable, HashesForAPageAreTheGlobalOnesThenItsOwn) {
  const AssetTable table(fixture_frontend());
  const std::string init = as_text(read_bytes(fixture_path("init.js")));
  ASSERT_EQ(table.init_scripts().size(), 1u);
  EXPECT_EQ(table.init_scripts()[0], init);

  const auto index = table.hashes_for("/index.html");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].kind, CspHashKind::Script);
  EXPECT_EQ(index[0].source, csp_sha256(init));
  EXPECT_EQ(index[0].source.size(), 53u);

  // Two inline scripts of inline.html, in page order; the commented-out one and the one with only
  // a src attribute have none, and inline styles are never hashed.
  const auto inline_page = table.hashes_for("/inline.html");
  ASSERT_EQ(inline_page.size(), 3u);
  EXPECT_EQ(inline_page[0].source, csp_sha256(init));
  EXPECT_EQ(inline_page[1].source, csp_sha256("window.inline = 1;"));
  EXPECT_EQ(inline_page[2].source, csp_sha256("window.second = 2;"));
  EXPECT_EQ(inline_page[2].kind, CspHashKind::Script);

  // Files that are not pages and unknown keys get the global hashes alone.
  EXPECT_EQ(table.hashes_for("/assets/index-BkEWD3g3.js").size(), 1u);
  EXPECT_EQ(table.hashes_for("/nowhere").size(), 1u);
}

// brotli_decompress returns a value only when the stream decodes completely, uses every input byte
// and yields exactly the recorded size. Any other result, including no input at all, is treated as
// absent.
TEST(AssetTable, DataThatDoesNotDecodeCountsAsAbsent) {
  const std::vector<std::uint8_t> plain = read_bytes(fixture_path("dist/index.html"));
  const EmbeddedAsset good = fixture_frontend().entries[0];
  std::vector<std::uint8_t> truncated(good.compressed.begin(), good.compressed.end() - 1);
  std::vector<std::uint8_t> trailing(good.compressed.begin(), good.compressed.end());
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x11};

  const std::size_t size = good.plain_size;
  EXPECT_EQ(brotli_decompress(good.compressed, size), plain);
  EXPECT_FALSE(brotli_decompress(truncated, size).has_value());
  EXPECT_FALSE(brotli_decompress(trailing, size).has_value());
  EXPECT_FALSE(brotli_decompress(garbage, size).has_value());
  EXPECT_FALSE(brotli_decompress({}, 0).has_value()) << "no stream at all";
  EXPECT_FALSE(brotli_decompress(good.compressed, size - 1).has_value()) << "longer than recorded";
  EXPECT_FALSE(brotli_decompress(good.compressed, size + 1).has_value()) << "shorter than recorded";
  const std::vector<std::uint8_t> empty_stream = {0x3f};  // brotli's encoding of no bytes
  EXPECT_EQ(brotli_decompress(empty_stream, 0), std::vector<std::uint8_t>{});

  // Through a table: the entry is there, but `get` reports it absent.
  static constexpr std::string_view keys[] = {"/broken.js", "/index.html"};
  // perfect_index_slots(2) sizes the index for two keys, and the index is computed at compile
  // time.
  static constexpr auto index = make_perfect_index<perfect_index_slots(2)>(keys);
  // The first entry holds bytes that do not decode, with a claimed size of 100; the second is a
  // valid copy of the index page.
  const EmbeddedAsset entries[] = {{keys[0], garbage, 100}, {keys[1], good.compressed, good.plain_size}};
  const AssetBundle bundle{.entries = entries, .keys = keys, .index = index.view(), .global_hashes = {}, .page_hashes = {}, .init_scripts = {}};
  const AssetTable table(bundle);
  EXPECT_FALSE(table.get("/broken.js").has_value());
  EXPECT_EQ(table.get("/index.html"), plain);
}

// The embedded logo must decode to more than 12288 bytes.
TEST(AssetTable, DecodesFilesLargerThanOneBuffer) {
  const AssetTable table(embedded_frontend());
  const auto logo = table.get("/pulsaran_logo.jpg");
  ASSERT_TRUE(logo.has_value());
  EXPECT_GT(logo->size(), 3u * 4096);
}

// Every key must be found at its own position, while prefixes, near misses and the empty string
// must find nothing. A default view with no keys finds nothing either.
TEST(PerfectIndex, FindsEveryKeyAndNothingElse) {
  static constexpr std::string_view keys[] = {"/a", "/b", "/c", "/index.html", "/assets/x.js", "/assets/y.css",
                                              "/logo.jpg", "/d/e/f", "/g", "/h", "/i", "/j"};
  static constexpr auto index = make_perfect_index<perfect_index_slots(std::size(keys))>(keys);
  // found is fixed at compile time, so a key set the builder cannot place stops the build here.
  static_assert(index.found);
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(index.view().find(keys, keys[i]), i);
  for (std::string_view other : {"", "/", "/k", "/a/", "a", "/index.htm", "/assets/x.jss"}) {
    EXPECT_FALSE(index.view().find(keys, other).has_value()) << other;
  }
  EXPECT_FALSE(PerfectIndexView{}.find({}, "/a").has_value());
}

// The page that the build embeds in the program.
TEST(EmbeddedFrontend, HoldsTheFourFilesOfThePage) {
  // The embedded bundle's order differs from the fixture's: the logo comes first and the page
  // last.
  const AssetTable table(embedded_frontend());
  const auto entries = table.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].key, "/pulsaran_logo.jpg");
  EXPECT_EQ(entries[1].key, "/assets/index-BkEWD3g3.js");
  EXPECT_EQ(entries[2].key, "/assets/index-DZ7hQiB-.css");
  EXPECT_EQ(entries[3].key, "/index.html");
  for (const EmbeddedAsset& entry : entries) EXPECT_TRUE(table.get(entry.key).has_value()) << entry.key;

  // The page loads the script as a module and the style sheet, by their keys.
  const std::string page = as_text(*table.get("/index.html"));
  EXPECT_NE(page.find("type=\"module\""), std::string::npos);
  EXPECT_NE(page.find("src=\"/assets/index-BkEWD3g3.js\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/assets/index-DZ7hQiB-.css\""), std::string::npos);
}

TEST(EmbeddedFrontend, LogoIsABaselineJpegOf1024Pixels) {
  const std::vector<std::uint8_t> jpeg = *AssetTable(embedded_frontend()).get("/pulsaran_logo.jpg");
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Walk the markers to the frame header: SOF0 is baseline, SOF2 would be progressive.
  std::size_t at = 2;
  // Each segment is FF, a code, and a big-endian length that counts itself but not the two marker
  // bytes, so the next marker is at at + 2 + length. For example, a 16-byte APP0 at 2 moves at to
  // 20. The loop stops at SOF0 (C0) or SOF2 (C2), and the at + 9 bound keeps the height and width
  // reads in range.
  while (at + 9 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC2) {
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  ASSERT_LT(at + 9, jpeg.size());
  EXPECT_EQ(jpeg[at + 1], 0xC0) << "baseline";
  // In the frame header the length takes bytes 2 and 3 and the precision byte 4, so height is at 5
  // and 6 and width at 7 and 8.
  EXPECT_EQ(jpeg[at + 5] << 8 | jpeg[at + 6], 1024) << "height";
  EXPECT_EQ(jpeg[at + 7] << 8 | jpeg[at + 8], 1024) << "width";
  // The embedded bytes must equal the source image exactly.
  EXPECT_EQ(jpeg, read_bytes(std::string(PULSARAN_SOURCE_DIR) + "/ui/public/pulsaran_logo.jpg"));
}

TEST(EmbeddedFrontend, OneGlobalScriptHashOverTheInitScriptAndAnEmptyPageList) {
  const AssetBundle& bundle = embedded_frontend();
  ASSERT_EQ(bundle.global_hashes.size(), 1u);
  ASSERT_EQ(bundle.init_scripts.size(), 1u);
  EXPECT_EQ(bundle.global_hashes[0].kind, CspHashKind::Script);
  EXPECT_EQ(bundle.global_hashes[0].source.size(), 53u);
  EXPECT_EQ(bundle.global_hashes[0].source, csp_sha256(bundle.init_scripts[0]));
  EXPECT_EQ(bundle.init_scripts[0], as_text(read_bytes(std::string(PULSARAN_SOURCE_DIR) + "/src/shell/page/init.js")));
  // The page list has an entry for "/index.html", but with no hashes of its own.
  ASSERT_EQ(bundle.page_hashes.size(), 1u);
  EXPECT_EQ(bundle.page_hashes[0].key, "/index.html");
  EXPECT_TRUE(bundle.page_hashes[0].hashes.empty());
}

}  // namespace
}  // namespace pulsaran::config
