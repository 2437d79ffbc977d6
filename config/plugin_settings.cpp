/*
 * Serialises the updater's settings into the JSON object stored under "updater" in PluginSettings.
 */
#include "config/plugin_settings.hpp"

namespace pulsaran::config {

json::JsonValue UpdaterSettings::to_json() const {
  json::JsonValue::Array urls(endpoints.begin(), endpoints.end());
  return json::JsonObject{{"endpoints", std::move(urls)}, {"pubkey", pubkey}};
}

}  // namespace pulsaran::config
