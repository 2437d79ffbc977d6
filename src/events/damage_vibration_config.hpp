#pragma once
// The vibration bridge's settings: their defaults, their JSON form and their validation.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace pulsaran::events {

// Copied whole wherever it is passed. A value-initialised config holds the defaults.
struct DamageVibrationConfig {
  std::uint8_t min_intensity = 3;
  std::uint8_t max_intensity = 20;
  std::uint32_t vibration_duration_sec = 1;
  std::uint64_t burst_window_ms = 2000;
  double min_damage_threshold = 2.0;   // percent of maximum health
  double max_damage_threshold = 50.0;  // percent of maximum health

  static constexpr DamageVibrationConfig defaults() { return {}; }

  // Reads an object (a missing key takes its default, null is refused) or an array (positional,
  // a short one keeps the remaining defaults).
  static std::expected<DamageVibrationConfig, json::JsonError> from_json(const json::JsonValue& value);
  // Compact object with the six keys in declaration order, floats with their fraction (2.0).
  std::string to_json() const;

  // The first rule the settings break, as the text the user reads, or success. The damage loop
  // relies on the rules: min_intensity <= max_intensity <= 20 and
  // 0 <= min_damage_threshold < max_damage_threshold.
  std::expected<void, std::string_view> validate() const;

  friend bool operator==(const DamageVibrationConfig&, const DamageVibrationConfig&) = default;
};

constexpr auto json_description(json::tag<DamageVibrationConfig>) {
  using C = DamageVibrationConfig;
  return json::record_with_defaults<C>("DamageVibrationConfig",
                                       json::defaulted("min_intensity", &C::min_intensity),
                                       json::defaulted("max_intensity", &C::max_intensity),
                                       json::defaulted("vibration_duration_sec", &C::vibration_duration_sec),
                                       json::defaulted("burst_window_ms", &C::burst_window_ms),
                                       json::defaulted("min_damage_threshold", &C::min_damage_threshold),
                                       json::defaulted("max_damage_threshold", &C::max_damage_threshold));
}

}  // namespace pulsaran::events
