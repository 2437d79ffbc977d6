#include "events/intensity.hpp"

#include <algorithm>
#include <cmath>

namespace pulsaran::events {
namespace {

constexpr std::uint8_t max_toy_level = 20;

// A float to a byte the way a saturating cast does it: below 0 (and NaN) gives 0, above 255 gives 255.
std::uint8_t saturate_to_u8(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint8_t compute_intensity(double sum, const DamageVibrationConfig& config) {
  const double span = config.max_damage_threshold - config.min_damage_threshold;
  const double ratio = std::clamp((sum - config.min_damage_threshold) / span, 0.0, 1.0);
  const double min_i = config.min_intensity;
  const double max_i = config.max_intensity;
  const double x = min_i + (max_i - min_i) * ratio;
  // std::round rounds halves away from zero (12.5 -> 13), unlike the default rounding mode.
  std::uint8_t level = saturate_to_u8(std::round(x));
  level = std::min(level, max_toy_level);
  // Written out rather than std::clamp, which must not see min above max; a stored
  // configuration never has that, a hand-made one gets min_intensity.
  if (level < config.min_intensity) level = config.min_intensity;
  else if (level > config.max_intensity) level = config.max_intensity;
  return level;
}

std::optional<std::uint8_t> vibration_level(double sum, const DamageVibrationConfig& config) {
  if (sum >= config.min_damage_threshold) return compute_intensity(sum, config);
  return std::nullopt;
}

}  // namespace pulsaran::events
