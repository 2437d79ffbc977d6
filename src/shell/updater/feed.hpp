#pragma once
// The update feed's document ("latest.json"):
//   {"version": "0.3.0", "notes": "...", "pub_date": "2025-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of a .minisig>"}}}
// and the decision whether it offers an update: only a newer semantic version than the running
// one does.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/semantic_version.hpp"

namespace pulsaran::shell::updater {

// This build's key in "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Release {
  config::SemanticVersion version;
  std::string version_text;           // as the feed wrote it, less a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;                    // the file to download
  std::string signature;              // the .minisig file's text, decoded from the feed's base64
};

// Reads the feed's document for `platform`. Errors name what is missing or malformed.
std::expected<Release, std::string> parse_feed(std::string_view document, std::string_view platform = kPlatformKey);

// The release when it is newer than `current`, else nothing.
std::optional<Release> newer_release(Release release, const config::SemanticVersion& current);

}  // namespace pulsaran::shell::updater
