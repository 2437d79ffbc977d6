#pragma once
// Settings of the shell's plugins, by plugin name. Only the updater has any.

#include <map>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace pulsaran::config {

struct UpdaterSettings {
  // Fetched exactly as written: no placeholders for version, target or architecture.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file (114 bytes) that every update's signature must match.
  std::string pubkey;

  // {"endpoints": [...], "pubkey": "..."}
  json::JsonValue to_json() const;
};

// Plugin name -> its settings object; {"updater": UpdaterSettings}.
using PluginSettings = std::map<std::string, json::JsonValue, std::less<>>;

}  // namespace pulsaran::config
