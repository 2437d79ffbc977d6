/*
 * Checks what build_app_context returns: identity, the single window, the security, build and
 * bundle settings, the updater plugin entry and the default window icon. It also checks that
 * context_thread_main hands a full context back from another thread. Where a setting names a file,
 * the test reads that file from the source tree and checks its bytes. That covers the PNG headers
 * of the icons, the key file behind the updater's base64 key, and the 48-pixel image inside
 * icon.ico, which ico_image_rgba turns into the layout the context holds. Each test builds its own
 * context, and no state is shared between tests.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/util/base64.hpp"

namespace pulsaran::config {
namespace {

// Opens the path relative to PULSARAN_SOURCE_DIR, which the build must define. A file that will
// not open records a non-fatal failure and yields an empty string, so the caller's later size
// checks fail instead of reading garbage.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(PULSARAN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes starting at `at` as a little-endian 32-bit value. Each byte goes through
// unsigned char first, so bytes above 0x7F do not sign-extend. For example, bytes 28 00 00 00 give
// 40. There is no bounds check, so the caller must keep at + 3 inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The RGBA pixels, top row first, of an .ico image stored as a 32-bit bottom-up BGRA bitmap.
std::vector<std::uint8_t> ico_image_rgba(const std::string& ico, int size) {
  // The image count is the little-endian 16-bit word at bytes 4 and 5 of the ICO header. The
  // 16-byte directory entries start at byte 6.
  const std::size_t count = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t dir = 6 + 16 * i;
    // The first byte of an entry is the width. ICO stores 256 as 0, so only sizes 1 to 255 can
    // ever match here.
    const int width = static_cast<unsigned char>(ico[dir]);
    if (width != size) continue;
    // Bytes 12 to 15 of the entry give the image's offset from the start of the file.
    const std::size_t offset = le32(ico, dir + 12);
    EXPECT_EQ(le32(ico, offset), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(static_cast<unsigned char>(ico[offset + 14]), 32) << "bits per pixel";
    // The pixel rows start right after the 40-byte header.
    const std::size_t pixels = offset + 40;
    std::vector<std::uint8_t> rgba;
    // Rows are stored bottom-up, so y runs from size - 1 down to 0 to emit the top row first. The
    // mask bytes after the pixel rows are never read.
    for (int y = size - 1; y >= 0; --y) {
      for (int x = 0; x < size; ++x) {
        const std::size_t p = pixels + 4 * (static_cast<std::size_t>(y) * size + x);
        // Each pixel is stored as B, G, R, A, so taking offsets 2, 1, 0, 3 gives R, G, B, A. For
        // example, stored bytes 10 20 30 FF come out as 30 20 10 FF.
        for (std::size_t c : {2, 1, 0, 3}) rgba.push_back(static_cast<std::uint8_t>(ico[p + c]));
      }
    }
    return rgba;
  }
  // No entry has the requested width, so the test gets a non-fatal failure and an empty vector,
  // and the caller's comparison then fails.
  ADD_FAILURE() << "no " << size << " px image";
  return {};
}

TEST(AppContext, IdentityAndVersion) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.identity.product_name, "pulsaran");
  EXPECT_EQ(context.identity.version, "0.2.2");
  // The version is checked both as a string and through package_version, so the two must change
  // together.
  EXPECT_EQ(context.identity.package_version.to_string(), "0.2.2");
  EXPECT_EQ(context.identity.identifier, "com.drav.pulsaran");
  EXPECT_EQ(context.identity.authors, std::vector<std::string>{"Drav"});
  EXPECT_EQ(context.identity.package_name, "pulsaran");
}

TEST(AppContext, OneCentredUndecoratedTransparentWindow) {
  const AppContext context = build_app_context();
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings& w = context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pulsaran");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_EQ(w.min_width, 900.0);
  EXPECT_EQ(w.min_height, 600.0);
  // Maximum size and position are optional and must all be unset; one boolean expression tests all
  // four.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.resizable);
}

TEST(AppContext, SecurityBuildAndBundleSettings) {
  const AppContext context = build_app_context();
  const SecuritySettings& s = context.security;
  EXPECT_EQ(s.content_security_policy,
            "default-src 'self'; img-src 'self' https://ddragon.leagueoflegends.com data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'");
  EXPECT_FALSE(s.dev_content_security_policy);
  EXPECT_TRUE(s.headers.empty());
  EXPECT_TRUE(s.amend_script_src);
  EXPECT_TRUE(s.amend_style_src);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_FALSE(s.inject_global_api);

  EXPECT_EQ(context.build.frontend_dist, "../dist");
  EXPECT_EQ(context.build.dev_url.scheme, "http");
  EXPECT_EQ(context.build.dev_url.host, "localhost");
  EXPECT_EQ(context.build.dev_url.port, 5173);

  // Vector equality compares element by element, so the order of the icon list matters too.
  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.ico"};
  EXPECT_EQ(context.bundle.icon, icons);
  // The @2x file must be 256 pixels, twice the 128 in its name.
  const std::pair<const char*, int> png_sizes[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [file, size] : png_sizes) {
    const std::string png = read_source_file(std::string("config/icons/") + file);
    ASSERT_GT(png.size(), 24u) << file;
    // A PNG starts with one byte followed by the letters "PNG", and only those letters are
    // compared.
    EXPECT_EQ(png.substr(1, 3), "PNG") << file;
    // PNG integers are big-endian, unlike the ICO fields read by le32.
    const auto be32 = [&](std::size_t at) {
      return static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
             static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]);
    };
    // After the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type. So width
    // sits at 16 and height at 20, while byte 24 is the bit depth and byte 25 the colour type.
    EXPECT_EQ(be32(16), size) << file << " width";  // IHDR
    EXPECT_EQ(be32(20), size) << file << " height";
    EXPECT_EQ(static_cast<unsigned char>(png[25]), 6) << file << " colour type RGBA";
  }
}

TEST(AppContext, UpdaterFeedAndPublicKey) {
  const AppContext context = build_app_context();
  ASSERT_EQ(context.plugins.size(), 1u);
  const json::JsonValue& updater = context.plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.as_object().size(), 2u);

  const json::JsonValue* endpoints = updater.find("endpoints");
  ASSERT_TRUE(endpoints && endpoints->is_array());
  ASSERT_EQ(endpoints->as_array().size(), 1u);
  const std::string& endpoint = endpoints->as_array()[0].as_string();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  EXPECT_EQ(endpoint.find('/', 8), endpoint.size() - std::string("/latest.json").size()) << "path is /latest.json";
  EXPECT_EQ(endpoint.find('{'), std::string::npos) << "no placeholders";

  const json::JsonValue* pubkey = updater.find("pubkey");
  ASSERT_TRUE(pubkey && pubkey->is_string());
  // 152 base64 characters decode to 152 / 4 * 3 = 114 bytes, the length asserted further down.
  ASSERT_EQ(pubkey->as_string().size(), 152u);
  auto file = util::base64_decode(pubkey->as_string());
  ASSERT_TRUE(file.has_value());
  const std::string text(file->begin(), file->end());
  EXPECT_EQ(text, read_source_file("config/pulsaran.pub")) << "the committed public key";

  // 114 bytes: two lines of 56 characters, each ended by a line feed.
  ASSERT_EQ(text.size(), 114u);
  EXPECT_EQ(text[56], '\n');
  EXPECT_EQ(text[113], '\n');
  // The first line is a fixed 40-character prefix followed by 16 hex digits, making 56 characters
  // before the line feed.
  const std::string comment = text.substr(0, 56);
  const std::string key_id_hex = comment.substr(40);
  EXPECT_EQ(comment.substr(0, 40), "untrusted comment: minisign public key: ");
  // The second line starts at 57, just after the first line feed, and its 56 base64 characters
  // decode to 56 / 4 * 3 = 42 bytes.
  auto record = util::base64_decode(text.substr(57, 56));
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->size(), 42u);
  EXPECT_EQ((*record)[0], 'E');
  EXPECT_EQ((*record)[1], 'd');
  // The comment prints the key id (stored little-endian in the record) as a 16-digit number.
  char id[17];
  std::uint64_t key_id = 0;
  // Bytes 2 to 9 of the record hold the id little-endian. Looping from i = 7 down shifts the last
  // byte in first, so it ends up most significant. For example, bytes 01 00 00 00 00 00 00 00 give
  // 1, printed as "0000000000000001".
  for (int i = 7; i >= 0; --i) key_id = key_id << 8 | (*record)[2 + static_cast<std::size_t>(i)];
  // "%016llX" prints 16 upper-case, zero-padded digits, and the 17-byte buffer leaves room for the
  // terminator.
  std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(key_id));
  EXPECT_EQ(key_id_hex, id);

  // Rebuilds the plugin entry from the two parsed values. to_json must reproduce the whole object,
  // so the entry can hold nothing the typed settings cannot express.
  UpdaterSettings typed{.endpoints = {endpoint}, .pubkey = pubkey->as_string()};
  EXPECT_EQ(typed.to_json(), updater);
}

TEST(AppContext, DefaultWindowIconIsTheIcos48PixelImage) {
  const DefaultWindowIcon icon = build_app_context().default_window_icon;
  EXPECT_EQ(icon.width, 48u);
  EXPECT_EQ(icon.height, 48u);
  // 9216 is 48 × 48 pixels × 4 bytes.
  ASSERT_EQ(icon.rgba.size(), 9216u);
  const std::vector<std::uint8_t> expected = ico_image_rgba(read_source_file("config/icons/icon.ico"), 48);
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), expected.begin(), expected.end()));
  // Not a blank square: the corners are transparent, the middle is drawn.
  EXPECT_EQ(icon.rgba[3], 0);
  // Index 3 is the alpha of the top-left pixel. (24 * 48 + 24) * 4 + 3 = 4707 is the alpha of the
  // pixel at row 24, column 24.
  EXPECT_EQ(icon.rgba[(24 * 48 + 24) * 4 + 3], 255);
}

TEST(AppContext, BuiltOnItsOwnThread) {
  // The context moves out of the thread that built it, as start-up takes it from the join.
  std::optional<AppContext> taken;
  // The context is written on the builder thread and read only after join, so the join orders the
  // write before the read.
  std::thread builder([&] { taken.emplace(context_thread_main()); });
  builder.join();
  ASSERT_TRUE(taken);
  // A context built on the thread also has its permissions and embedded assets filled in.
  EXPECT_EQ(taken->permissions.allowed_calls.size(), 98u);
  EXPECT_TRUE(taken->assets.get("/index.html").has_value());
}

}  // namespace
}  // namespace pulsaran::config
