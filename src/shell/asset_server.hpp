#pragma once
// Answers the window's requests for its own origin from the embedded page: resolves the request
// path to a table key (unknown paths end at the index page), picks the content type and gives
// every page the content security policy, amended with the build's hashes and fresh nonces.
//
//   auto response = answer_asset_request(context.assets, context.security, "/assets/");
//   // -> the index page, "text/html", Content-Security-Policy: "default-src 'self'; ..."

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "config/asset_table.hpp"

namespace pulsaran::shell {

// Placeholders a page may carry where a per-response nonce belongs.
inline constexpr std::string_view kScriptNoncePlaceholder = "__PULSARAN_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__PULSARAN_STYLE_NONCE__";

struct AssetResponse {
  std::vector<std::uint8_t> body;
  std::string_view content_type;                         // "text/html", "text/javascript", ...
  std::optional<std::string> content_security_policy;   // pages only
};

struct ResolvedAsset {
  std::string key;  // the table key that answered
  std::vector<std::uint8_t> bytes;
};

struct AssetNotFound {
  std::string path;
  std::string to_string() const { return "asset not found: " + path; }
};

// Steps 1 to 4 of resolving: trailing "/" off, percent-decoded (invalid UTF-8 becomes U+FFFD),
// empty -> "index.html", split at "/" and "\", empty and "." components dropped:
// "/a//./b/" -> "/a/b".
std::string request_path_to_key(std::string_view path);

// The first of key, key + ".html", key + "/index.html" and "/index.html" that the table yields.
// `request_path` may still carry a query or fragment; they are ignored.
std::expected<ResolvedAsset, AssetNotFound> resolve_asset(const config::AssetTable& assets,
                                                          std::string_view request_path);

// The media type of a file by its extension, else by its first bytes.
std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

// The policy text with the hashes and nonces added to "script-src" and "style-src" (each only
// where `security` allows it); directives keep the policy's order, added ones come last.
std::string amend_content_security_policy(std::string_view policy, const config::SecuritySettings& security,
                                          std::span<const config::CspHash> hashes,
                                          std::span<const std::uint64_t> script_nonces,
                                          std::span<const std::uint64_t> style_nonces);

// A page: its text with each nonce placeholder replaced by a fresh number, and the amended policy.
AssetResponse answer_page(const config::AssetTable& assets, const config::SecuritySettings& security,
                          const ResolvedAsset& page);

// The whole answer to one request of the window.
std::expected<AssetResponse, AssetNotFound> answer_asset_request(const config::AssetTable& assets,
                                                                 const config::SecuritySettings& security,
                                                                 std::string_view request_path);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace pulsaran::shell
