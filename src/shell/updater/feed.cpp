/*
 * Turns the feed's JSON text into a `Release` for one platform key, or into an error text naming
 * the first thing missing or malformed. The top-level "version" must parse as a semantic version,
 * "platforms" must be an object holding the key, and its "url" and base64 "signature" must be
 * strings; "notes" and "pub_date" are optional. `newer_release` then keeps the release only when
 * its version is above the running one.
 */
#include "shell/updater/feed.hpp"

#include "platform/json/json.hpp"
#include "platform/util/base64.hpp"

namespace pulsaran::shell::updater {

namespace {

// A missing key and a non-string value get separate errors; `where` names the platform entry, as
// in " of `linux-x86_64`", or is empty at the top level.
std::expected<std::string, std::string> required_text(const json::JsonValue& object, std::string_view key,
                                                      std::string_view where) {
  const json::JsonValue* value = object.find(key);
  if (value == nullptr) return std::unexpected("the update feed lacks `" + std::string(key) + "`" + std::string(where));
  if (!value->is_string()) {
    return std::unexpected("the update feed's `" + std::string(key) + "`" + std::string(where) + " is not a string");
  }
  return value->as_string();
}

// A present value that is not a string counts as absent rather than as an error.
std::optional<std::string> optional_text(const json::JsonValue& object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

std::expected<Release, std::string> parse_feed(std::string_view document, std::string_view platform) {
  auto tree = json::parse(document);
  if (!tree) return std::unexpected("the update feed is not valid JSON: " + tree.error().to_string());
  if (!tree->is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));

  auto version_text = required_text(*tree, "version", "");
  if (!version_text) return std::unexpected(version_text.error());
  // Release tags are often written "v1.2.3".
  std::string_view bare = *version_text;
  // Only a lowercase leading 'v' is dropped: "v1.2.3" becomes "1.2.3", while "V1.2.3" reaches the
  // parser unchanged.
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = config::SemanticVersion::parse(bare);
  // The error quotes the version as written, "v" included.
  if (!version) return std::unexpected("the update feed's version \"" + *version_text + "\" is invalid: " + version.error());

  const json::JsonValue* platforms = tree->find("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return std::unexpected(std::string("the update feed lacks a `platforms` object"));
  }
  const json::JsonValue* entry = platforms->find(platform);
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected("the platform `" + std::string(platform) + "` was not found in the update feed");
  }
  const std::string where = " of `" + std::string(platform) + "`";
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature_base64 = required_text(*entry, "signature", where);
  if (!signature_base64) return std::unexpected(signature_base64.error());
  auto signature = util::base64_decode(*signature_base64);
  if (!signature) {
    return std::unexpected("the update feed's signature is not valid base64: " +
                           std::string(util::to_string(signature.error())));
  }

  Release release;
  release.version = std::move(*version);
  release.version_text = std::string(bare);
  release.notes = optional_text(*tree, "notes");
  release.pub_date = optional_text(*tree, "pub_date");
  release.url = std::move(*url);
  // The decoded bytes go into a std::string, since the signature is handled as text.
  release.signature.assign(signature->begin(), signature->end());
  return release;
}

std::optional<Release> newer_release(Release release, const config::SemanticVersion& current) {
  // An equal version yields nothing, so republishing the running version offers no update.
  if (release.version > current) return release;
  return std::nullopt;
}

}  // namespace pulsaran::shell::updater
