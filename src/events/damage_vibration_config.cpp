#include "events/damage_vibration_config.hpp"

namespace pulsaran::events {

std::expected<DamageVibrationConfig, json::JsonError> DamageVibrationConfig::from_json(const json::JsonValue& value) {
  return json::from_value<DamageVibrationConfig>(value);
}

std::string DamageVibrationConfig::to_json() const { return json::to_string(*this); }

}  // namespace pulsaran::events
