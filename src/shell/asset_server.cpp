/*
 * Turns a request path of the window's own scheme into a response from the asset table.
 * resolve_asset normalises the path by cutting the query and fragment, percent-decoding, applying
 * lossy UTF-8 and rebuilding the components into a key. It then tries a fixed list of keys that
 * ends at the index page. answer_asset_request sends pages (keys ending in ".html") through
 * answer_page, which fills the nonce placeholders and builds the amended policy header. Any other
 * file gets its type from content_type_for. utf8_lossy serves both the path decoding and the page
 * text.
 */
#include "shell/asset_server.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/util/random.hpp"

namespace pulsaran::shell {

namespace {

// This is the last candidate of resolve_asset: any path the table cannot match ends here, so a
// request fails only when the table lacks this key too.
constexpr std::string_view kIndexKey = "/index.html";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Gives a hex digit's value in either case, or -1, so percent_decode can tell a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `i + 2 < size` requires both digits to exist. "%4" at the end and "%zz" are copied as
    // written, while "a%2Fb" becomes "a/b", and key_of then splits at that decoded slash.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// "/" followed by the components of `path`, split at "/" and "\", without empty or "." ones.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // `<=` lets the text after the last separator be taken as a component, or the whole path when it
  // has none. So "a//./b" gives "/a/b" and "" gives "/".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

// The path after steps 1 to 3, before it is split into a key.
std::string normalized_path(std::string_view path) {
  // Only one trailing slash goes. "/assets/" becomes "assets" once the leading slash is also
  // dropped, and "/" becomes empty and so "index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// Cuts at the first '?' or '#'; with neither, find returns npos and substr keeps the whole path.
std::string_view without_query(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

std::string_view extension_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a directory, so "/v1.2/app" has no extension; "/app."
  // has an empty one, which matches no entry of the table.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

// Case folding is ASCII only, and ranges::equal also fails on a length difference, so "HTML"
// matches "html" but "htm" does not.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

void replace_placeholders(std::string& text, std::string_view placeholder, std::vector<std::uint64_t>& nonces) {
  std::size_t at = 0;
  // Each occurrence gets its own nonce, and `at` moves past the inserted digits so they are never
  // scanned again.
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    auto nonce = util::random_u64();
    // Without a random number the placeholder stays; the element it marks is then refused by the
    // policy instead of running under a guessable nonce.
    if (!nonce) return;
    const std::string digits = std::to_string(*nonce);
    text.replace(at, placeholder.size(), digits);
    at += digits.size();
    // Nonces are recorded in the order of replacement; those placed before a failed draw stay
    // listed, so their elements still match the header.
    nonces.push_back(*nonce);
  }
}

// Only keys ending exactly in ".html" are treated as pages and get a policy; ".htm" or upper-case
// names are served as plain files.
bool is_page(std::string_view key) { return key.ends_with(".html"); }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (which rules out overlong forms,
    // surrogates and values above U+10FFFF), as in the Unicode standard's table 3-7.
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    // Leads from 0x80 to 0xC1 and from 0xF5 to 0xFF match no branch and keep length 0, so each
    // becomes one replacement: "\xC0\xAF" gives two U+FFFD.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, second_min = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, second_max = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, second_min = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, second_max = 0x8F;
    // One replacement character for each maximal prefix of a valid sequence.
    std::size_t taken = 1;
    if (length != 0) {
      // The loop stops at the first out-of-range byte or at the end of input. `taken` then counts
      // the lead plus the valid continuation bytes and is never below 1, so the outer loop always
      // advances.
      while (taken < length && i + taken < bytes.size()) {
        const unsigned char c = byte(i + taken);
        const unsigned char min = taken == 1 ? second_min : 0x80;
        const unsigned char max = taken == 1 ? second_max : 0xBF;
        if (c < min || c > max) break;
        ++taken;
      }
    }
    // Example: in "\xE2\x82A" the lead E2 asks for length 3 and 82 is taken, but 'A' stops the
    // loop. taken is 2, so one U+FFFD replaces both bytes and 'A' is read next.
    if (length != 0 && taken == length) out.append(bytes.substr(i, length));
    else out.append(kReplacement);
    i += taken;
  }
  return out;
}

// Unlike resolve_asset, this does not strip a query or fragment first.
std::string request_path_to_key(std::string_view path) { return key_of(normalized_path(path)); }

std::expected<ResolvedAsset, AssetNotFound> resolve_asset(const config::AssetTable& assets,
                                                          std::string_view request_path) {
  // Example: "/about?x=1" becomes "about", and the candidates are "/about", "/about.html",
  // "/about/index.html", then "/index.html".
  const std::string path = normalized_path(without_query(request_path));
  const std::array<std::string, 4> candidates = {
      key_of(path), key_of(path + ".html"), key_of(path + "/index.html"), std::string(kIndexKey)};
  for (const std::string& key : candidates) {
    if (auto bytes = assets.get(key)) return ResolvedAsset{key, std::move(*bytes)};
  }
  // The error keeps the path as it was requested, query included.
  return std::unexpected(AssetNotFound{std::string(request_path)});
}

std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"png", "image/png"},         {"gif", "image/gif"},
      {"webp", "image/webp"},     {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"json", "application/json"}, {"wasm", "application/wasm"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},    {"txt", "text/plain"},
  };
  // The extension is checked first, case-insensitively, so "LOGO.PNG" is image/png; only unknown
  // or missing extensions fall back to the leading bytes. The returned views point at string
  // literals, so they outlive the call.
  const std::string_view extension = extension_of(key);
  for (const auto& [ext, type] : kByExtension) {
    if (equals_ignoring_case(extension, ext)) return type;
  }
  const auto starts_with = [&](std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts_with({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with({0x89, 'P', 'N', 'G'})) return "image/png";
  if (starts_with({'G', 'I', 'F', '8'})) return "image/gif";
  return "application/octet-stream";
}

std::string amend_content_security_policy(std::string_view policy, const config::SecuritySettings& security,
                                          std::span<const config::CspHash> hashes,
                                          std::span<const std::uint64_t> script_nonces,
                                          std::span<const std::uint64_t> style_nonces) {
  // Directive -> sources. A directive named twice keeps its first place and its last sources.
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  // Finds a directive by exact, case-sensitive name and appends an empty one at the end when it is
  // absent. The reference is used before the next emplace_back, which may move the elements.
  const auto directive = [&](std::string_view name) -> std::vector<std::string>& {
    for (auto& [n, sources] : directives) {
      if (n == name) return sources;
    }
    return directives.emplace_back(std::string(name), std::vector<std::string>{}).second;
  };
  std::size_t start = 0;
  // Each ';'-separated piece is split at whitespace. Its first word names the directive and the
  // rest replace that directive's sources, so "a x; a y" yields "a y". Empty pieces, such as the
  // one after a trailing ';', are skipped.
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    std::vector<std::string> words;
    std::string_view piece = policy.substr(start, end - start);
    while (!piece.empty()) {
      const std::size_t skip = piece.find_first_not_of(" \t\n\r\f");
      if (skip == std::string_view::npos) break;
      piece.remove_prefix(skip);
      const std::size_t word_end = std::min(piece.find_first_of(" \t\n\r\f"), piece.size());
      words.emplace_back(piece.substr(0, word_end));
      piece.remove_prefix(word_end);
    }
    if (!words.empty()) directive(words.front()).assign(words.begin() + 1, words.end());
    start = end + 1;
  }

  const auto amend = [&](std::string_view name, config::CspHashKind kind, std::span<const std::uint64_t> nonces) {
    std::vector<std::string_view> kind_hashes;
    for (const config::CspHash& hash : hashes) {
      if (hash.kind == kind) kind_hashes.push_back(hash.source);
    }
    // With nothing to add, the directive is left as written, and it is not created when missing.
    if (nonces.empty() && kind_hashes.empty()) return;
    std::vector<std::string>& sources = directive(name);
    // 'self' is added first when absent. Example: "default-src 'self'; script-src 'self'" with
    // script nonce 42 becomes "default-src 'self'; script-src 'self' 'nonce-42'". Without a
    // script-src, "script-src 'self' 'nonce-42'" is appended at the end.
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    for (std::uint64_t nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    sources.insert(sources.end(), kind_hashes.begin(), kind_hashes.end());
  };
  if (security.amend_script_src) amend("script-src", config::CspHashKind::Script, script_nonces);
  if (security.amend_style_src) amend("style-src", config::CspHashKind::Style, style_nonces);

  // Directives are joined with "; " and sources with single spaces, so the input's own whitespace
  // is not kept.
  std::string header;
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name;
    for (const std::string& source : sources) {
      header += ' ';
      header += source;
    }
  }
  return header;
}

AssetResponse answer_page(const config::AssetTable& assets, const config::SecuritySettings& security,
                          const ResolvedAsset& page) {
  // The page is made valid UTF-8 before the placeholders are searched; the body sent is this text,
  // not the stored bytes.
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(page.bytes.data()), page.bytes.size()));
  std::vector<std::uint64_t> script_nonces;
  std::vector<std::uint64_t> style_nonces;
  // Placeholders are replaced only for a directive the settings amend, so every nonce in the page
  // also appears in the header.
  if (security.amend_script_src) replace_placeholders(text, kScriptNoncePlaceholder, script_nonces);
  if (security.amend_style_src) replace_placeholders(text, kStyleNoncePlaceholder, style_nonces);
  // Hashes are looked up by the key that answered, e.g. "/index.html" for a request that fell back
  // to it.
  const std::vector<config::CspHash> hashes = assets.hashes_for(page.key);
  return AssetResponse{
      .body = std::vector<std::uint8_t>(text.begin(), text.end()),
      .content_type = "text/html",
      .content_security_policy = amend_content_security_policy(security.content_security_policy, security, hashes,
                                                               script_nonces, style_nonces),
  };
}

std::expected<AssetResponse, AssetNotFound> answer_asset_request(const config::AssetTable& assets,
                                                                 const config::SecuritySettings& security,
                                                                 std::string_view request_path) {
  auto resolved = resolve_asset(assets, request_path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Files that are not pages keep their stored bytes untouched and get no policy header.
  if (is_page(resolved->key)) return answer_page(assets, security, *resolved);
  const std::string_view type = content_type_for(resolved->key, resolved->bytes);
  return AssetResponse{.body = std::move(resolved->bytes), .content_type = type, .content_security_policy = {}};
}

}  // namespace pulsaran::shell
