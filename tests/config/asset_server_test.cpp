/*
 * Tests the request side of the asset server. request_path_to_key normalises a URL path into a
 * table key, and resolve_asset looks that key up with fallbacks that end at the index page.
 * answer_asset_request returns the body and content type, plus, for HTML pages, a content security
 * policy extended with the page's hashes and fresh nonces. amend_content_security_policy,
 * content_type_for and utf8_lossy are also checked directly. Most tests use the fixture bundle and
 * compare bodies with the fixture files on disk, while the security settings come from the real
 * app context, built once and cached.
 */
#include "shell/asset_server.hpp"

#include <gtest/gtest.h>


#include "config/app_context.hpp"
#include "config/fixture.hpp"

namespace pulsaran::shell {
namespace {

using config::AssetTable;
using testing::as_text;
using testing::fixture_path;
using testing::read_bytes;

// Built on first call and then reused by every test; a test that needs different settings copies
// them instead of changing these.
const config::SecuritySettings& security() {
  static const config::SecuritySettings settings = config::build_app_context().security;
  return settings;
}

// "/" is not a key, so its hashes are the global ones alone, and the first of them is the init
// script's hash.
std::string fixture_init_hash() { return std::string(AssetTable(config::fixture_frontend()).hashes_for("/")[0].source); }

// The policy every page of the fixture bundle carries: the program's policy with the init
// script's hash in "script-src".
std::string fixture_page_policy() {
  return "default-src 'self'; img-src 'self' https://ddragon.leagueoflegends.com data:; "
         "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' " +
         fixture_init_hash();
}

// Percent escapes are decoded in either case before the path is split, so %2F splits a segment and
// %2e becomes a dropped "." segment, while ".." is kept. Backslashes become slashes, repeated
// slashes and a trailing slash go, and an empty path means the index page. Malformed escapes stay
// as written, and decoded bytes that are not UTF-8 become U+FFFD, as "%ff" shows.
TEST(RequestPathToKey, NormalisesTheRequestPath) {
  const struct {
    std::string_view path;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index"},
      {"/assets/", "/assets"},
      {"/pulsaran%5Flogo.jpg", "/pulsaran_logo.jpg"},
      {"/pulsaran%5flogo.jpg", "/pulsaran_logo.jpg"},
      {"/a//b/./c", "/a/b/c"},
      {"\\a\\b", "/a/b"},
      {"/a%2Fb", "/a/b"},
      {"/a/../b", "/a/../b"},  // kept as a component: no such key, so it ends at the index page
      {"/%2e/x", "/x"},
      {"/%zz%4", "/%zz%4"},    // not escapes
      {"/%", "/%"},
      {"/%e2%82%ac", "/\u20ac"},
      {"/%ff.js", "/\ufffd.js"},
      {"//", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_path_to_key(c.path), c.key) << c.path;
}

// Lookup tries the exact key, then the key plus ".html", then the key plus "/index.html", and
// finally the index page. A query or fragment is cut off first. Keys match case-sensitively, so
// ".JS" falls through to the index page.
TEST(ResolveAsset, TriesKeyHtmlIndexThenTheIndexPage) {
  const AssetTable table(config::fixture_frontend());
  const struct {
    std::string_view path;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/inline", "/inline.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets/", "/index.html"},
      {"/pulsaran%5Flogo.jpg", "/pulsaran_logo.jpg"},
      {"/index.html?x=1", "/index.html"},
      {"/assets/index-BkEWD3g3.js?v=2#top", "/assets/index-BkEWD3g3.js"},
      {"/favicon.ico", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/assets/index-BkEWD3g3.JS", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_asset(table, c.path);
    ASSERT_TRUE(resolved.has_value()) << c.path;
    EXPECT_EQ(resolved->key, c.key) << c.path;
    // The returned bytes must equal the table's decompressed file for the chosen key, not just
    // name it.
    EXPECT_EQ(resolved->bytes, table.get(c.key)) << c.path;
  }
}

// A bundle holding only the script and no "/index.html", so a miss has nothing to fall back to.
TEST(ResolveAsset, FailsOnlyWithoutAnIndexPage) {
  static constexpr std::string_view keys[] = {"/assets/index-BkEWD3g3.js"};
  // One slot for one key. The index is computed at compile time, which is why the key array is
  // also static constexpr.
  static constexpr auto index = config::make_perfect_index<1>(keys);
  // Entry 1 of the fixture is the script, as the next assertion confirms.
  const config::EmbeddedAsset entries[] = {config::fixture_frontend().entries[1]};
  ASSERT_EQ(entries[0].key, "/assets/index-BkEWD3g3.js");
  const config::AssetBundle bundle{.entries = entries, .keys = keys, .index = index.view(), .global_hashes = {}, .page_hashes = {}, .init_scripts = {}};
  const AssetTable table(bundle);
  EXPECT_TRUE(resolve_asset(table, "/assets/index-BkEWD3g3.js").has_value());
  const auto missing = resolve_asset(table, "/other");
  ASSERT_FALSE(missing.has_value());
  // The error text carries the requested path as it was given.
  EXPECT_EQ(missing.error().to_string(), "asset not found: /other");
}

// The content type follows the resolved file, so an unknown path such as "/no/such/file.png" is
// served as the index page with text/html. Only pages carry a policy, and every fixture page gets
// the same one.
TEST(AnswerAssetRequest, ContentTypesBodiesAndPolicyHeader) {
  const AssetTable table(config::fixture_frontend());
  const struct {
    std::string_view path;
    std::string_view file;
    std::string_view content_type;
    bool page;
  } cases[] = {
      {"/", "index.html", "text/html", true},
      {"", "index.html", "text/html", true},
      {"/index.html", "index.html", "text/html", true},
      {"/index", "index.html", "text/html", true},
      {"/no/such/file.png", "index.html", "text/html", true},
      {"/guide", "guide/index.html", "text/html", true},
      {"/assets/index-BkEWD3g3.js", "assets/index-BkEWD3g3.js", "text/javascript", false},
      {"/assets/index-DZ7hQiB-.css", "assets/index-DZ7hQiB-.css", "text/css", false},
      {"/pulsaran_logo.jpg", "pulsaran_logo.jpg", "image/jpeg", false},
  };
  for (const auto& c : cases) {
    const auto response = answer_asset_request(table, security(), c.path);
    ASSERT_TRUE(response.has_value()) << c.path;
    EXPECT_EQ(response->content_type, c.content_type) << c.path;
    EXPECT_EQ(response->body, read_bytes(fixture_path("dist/" + std::string(c.file)))) << c.path;
    if (c.page) EXPECT_EQ(response->content_security_policy, fixture_page_policy()) << c.path;
    else EXPECT_FALSE(response->content_security_policy.has_value()) << c.path;
  }
}

TEST(AnswerAssetRequest, TheProgramsPageCarriesTheInitScriptHash) {
  const config::AppContext context = config::build_app_context();
  // "/" and "/index.html" resolve to the same page and must get the same body and the same policy,
  // whose script-src ends with the init script's hash.
  const auto first = answer_asset_request(context.assets, context.security, "/");
  const auto second = answer_asset_request(context.assets, context.security, "/index.html");
  ASSERT_TRUE(first && second);
  const std::string hash(context.assets.hashes_for("/index.html").at(0).source);
  EXPECT_EQ(first->content_security_policy,
            "default-src 'self'; img-src 'self' https://ddragon.leagueoflegends.com data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' " + hash);
  EXPECT_EQ(first->content_security_policy, second->content_security_policy);
  EXPECT_EQ(first->body, second->body);

  const auto script = answer_asset_request(context.assets, context.security, "/assets/index-BkEWD3g3.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->content_security_policy);
}

// Every "__PULSARAN_" placeholder in the page must be gone, each replaced by a decimal number in a
// nonce attribute. The policy then lists the style nonce under style-src and both script nonces
// under script-src in page order. These come after 'unsafe-inline' and before the page's three
// script hashes, global one first.
TEST(AnswerPage, ReplacesEachNoncePlaceholderWithAFreshNumber) {
  const AssetTable table(config::fixture_frontend());
  const auto response = answer_asset_request(table, security(), "/inline.html");
  ASSERT_TRUE(response.has_value());
  const std::string body = as_text(response->body);
  EXPECT_EQ(body.find("__PULSARAN_"), std::string::npos);

  std::vector<std::string> script_nonces;
  std::vector<std::string> style_nonces;
  for (const auto& [tag, nonces] : {std::pair{std::string("<script nonce=\""), &script_nonces},
                                     std::pair{std::string("<style nonce=\""), &style_nonces}}) {
    // Each search resumes at at + 1, so every occurrence of the tag is found once.
    for (std::size_t at = body.find(tag); at != std::string::npos; at = body.find(tag, at + 1)) {
      const std::size_t start = at + tag.size();
      // The nonce runs from just after the opening quote up to the next quote.
      const std::string digits = body.substr(start, body.find('"', start) - start);
      EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
      nonces->push_back(digits);
    }
  }
  ASSERT_EQ(script_nonces.size(), 2u);
  ASSERT_EQ(style_nonces.size(), 1u);
  EXPECT_NE(script_nonces[0], script_nonces[1]);

  const auto hashes = table.hashes_for("/inline.html");
  EXPECT_EQ(response->content_security_policy,
            "default-src 'self'; img-src 'self' https://ddragon.leagueoflegends.com data:; "
            "style-src 'self' 'unsafe-inline' 'nonce-" + style_nonces[0] + "'; "
            "script-src 'self' 'unsafe-inline' 'nonce-" + script_nonces[0] + "' 'nonce-" + script_nonces[1] + "' " +
                std::string(hashes[0].source) + " " + std::string(hashes[1].source) + " " +
                std::string(hashes[2].source));

  // A second request must give a different body, so nonces are drawn per response rather than
  // stored with the page.
  const auto again = answer_asset_request(table, security(), "/inline.html");
  EXPECT_NE(as_text(again->body), body) << "new nonces for every response";
}

// With both amendment flags off, the policy is returned exactly as configured and the page body
// keeps its placeholders untouched.
TEST(AnswerPage, WithoutAmendmentsThePolicyAndPlaceholdersStay) {
  config::SecuritySettings fixed = security();
  fixed.amend_script_src = false;
  fixed.amend_style_src = false;
  const AssetTable table(config::fixture_frontend());
  const auto response = answer_asset_request(table, fixed, "/inline.html");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->content_security_policy, fixed.content_security_policy);
  EXPECT_EQ(response->body, read_bytes(fixture_path("dist/inline.html")));
}

// A hash goes to the directive of its kind. A directive that is missing is appended, with 'self'
// first. 'self' is added after the existing sources only when absent, even next to 'none', and
// nonces come before hashes. A nonce is printed as the full unsigned 64-bit decimal, as the
// maximum value shows.
TEST(AmendContentSecurityPolicy, AddsSelfNoncesAndHashesToTheirDirectives) {
  const config::CspHash script{config::CspHashKind::Script, "'sha256-s'"};
  const config::CspHash style{config::CspHashKind::Style, "'sha256-t'"};
  const struct {
    std::string_view policy;
    std::vector<config::CspHash> hashes;
    std::vector<std::uint64_t> script_nonces;
    std::vector<std::uint64_t> style_nonces;
    std::string_view expected;
  } cases[] = {
      {"default-src 'self'", {script}, {}, {}, "default-src 'self'; script-src 'self' 'sha256-s'"},
      {"script-src 'self' https://a", {script}, {7}, {}, "script-src 'self' https://a 'nonce-7' 'sha256-s'"},
      {"script-src https://a", {script}, {}, {}, "script-src https://a 'self' 'sha256-s'"},
      {"style-src 'unsafe-inline'; script-src 'none'", {script, style}, {}, {18446744073709551615u},
       "style-src 'unsafe-inline' 'self' 'nonce-18446744073709551615' 'sha256-t'; script-src 'none' 'self' 'sha256-s'"},
      {"  default-src   'self' ;; img-src data: ;", {}, {}, {}, "default-src 'self'; img-src data:"},
      {"script-src a; img-src b; script-src c", {script}, {}, {}, "script-src c 'self' 'sha256-s'; img-src b"},
      {"", {}, {}, {}, ""},
      {"", {}, {1, 2}, {}, "script-src 'self' 'nonce-1' 'nonce-2'"},
  };
  // Extra spaces and empty directives are dropped. When a directive repeats, the later one's
  // sources take the first one's position and the later copy disappears. An empty policy with
  // nothing to add stays empty, while nonces alone create a script-src.
  for (const auto& c : cases) {
    EXPECT_EQ(amend_content_security_policy(c.policy, security(), c.hashes, c.script_nonces, c.style_nonces),
              c.expected)
        << c.policy;
  }
}

// The extension is matched without regard to case, and only a dot in the last segment counts, as
// "/v1.2/noext" shows. Without an extension the leading bytes decide between JPEG and PNG, and
// anything else is application/octet-stream.
TEST(ContentTypeFor, ByExtensionElseByContent) {
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n'};
  const std::vector<std::uint8_t> text = {'h', 'i'};
  EXPECT_EQ(content_type_for("/a.html", text), "text/html");
  EXPECT_EQ(content_type_for("/a.JS", text), "text/javascript");
  EXPECT_EQ(content_type_for("/a.css", text), "text/css");
  EXPECT_EQ(content_type_for("/a.jpeg", text), "image/jpeg");
  EXPECT_EQ(content_type_for("/a.svg", text), "image/svg+xml");
  EXPECT_EQ(content_type_for("/noext", jpeg), "image/jpeg");
  EXPECT_EQ(content_type_for("/v1.2/noext", png), "image/png");
  EXPECT_EQ(content_type_for("/noext", text), "application/octet-stream");
}

// Each maximal prefix of a valid sequence becomes one U+FFFD, so a truncated sequence gives a
// single replacement. Overlong, surrogate and out-of-range forms have no valid prefix beyond their
// first byte, so each of their bytes is replaced separately.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", "plain"},
      {"\u20ac \U0001F600", "\u20ac \U0001F600"},
      {"\x80", "\ufffd"},
      {"\xC0\xAF", "\ufffd\ufffd"},           // overlong "/"
      {"\xE2\x82", "\ufffd"},                 // cut short at the end
      {"\xE2\x82" "A", "\ufffd" "A"},
      {"\xED\xA0\x80", "\ufffd\ufffd\ufffd"},  // a surrogate
      {"\xF4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xF0\x9F\x98", "\ufffd"},
      {"a\xFF" "b", "a\ufffd" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pulsaran::shell
