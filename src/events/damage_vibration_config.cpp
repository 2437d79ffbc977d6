/*
 * Reads, writes and checks the bridge settings: the JSON forms go through the record description
 * declared with the type, and validate tests its rules in order, returning only the first broken
 * one.
 */
#include "events/damage_vibration_config.hpp"

namespace pulsaran::events {

std::expected<DamageVibrationConfig, json::JsonError> DamageVibrationConfig::from_json(const json::JsonValue& value) {
  return json::from_value<DamageVibrationConfig>(value);
}

std::string DamageVibrationConfig::to_json() const { return json::to_string(*this); }

std::expected<void, std::string_view> DamageVibrationConfig::validate() const {
  if (min_intensity > max_intensity) return std::unexpected("min_intensity cannot be greater than max_intensity");
  if (max_intensity > 20) return std::unexpected("max_intensity cannot exceed 20");
  // Equal thresholds fail too: compute_intensity divides by their difference.
  if (min_damage_threshold >= max_damage_threshold)
    return std::unexpected("min_damage_threshold must be less than max_damage_threshold");
  // -0.0 is not below zero and passes.
  if (min_damage_threshold < 0.0) return std::unexpected("min_damage_threshold cannot be negative");
  return {};
}

}  // namespace pulsaran::events
