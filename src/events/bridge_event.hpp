#pragma once
// What the vibration bridge tells the rest of the program: that it started or stopped, how it
// judged each hit and whether the vibration went out. The page receives each one as the payload
// of "bridge:event".

#include "platform/json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pulsaran::events {

struct BridgeEvent {
  struct Started {
    friend bool operator==(const Started&, const Started&) = default;
  };
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  // One per handled hit, before any toy command. `intensity` is empty below the threshold.
  struct DamageProcessed {
    double hit_damage_pct = 0.0;
    double accumulated_damage_pct = 0.0;
    std::optional<std::uint8_t> intensity;
    friend bool operator==(const DamageProcessed&, const DamageProcessed&) = default;
  };
  struct VibrationSent {
    std::uint8_t intensity = 0;
    std::uint32_t duration_sec = 0;
    friend bool operator==(const VibrationSent&, const VibrationSent&) = default;
  };
  // A vibrate command failed; `message` is the device link's error text.
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };

  std::variant<Started, Stopped, DamageProcessed, VibrationSent, Error> value;

  // The variant's name, the "type" of the JSON form: "Started", "DamageProcessed", ...
  std::string_view type() const;

  // {"type":"Started"} for the two variants without data, otherwise
  // {"type":"VibrationSent","data":{"intensity":6,"duration_sec":1}} (a missing intensity as null).
  std::string to_json() const;
  void write_json(std::string& out) const;

  friend bool operator==(const BridgeEvent&, const BridgeEvent&) = default;
};

constexpr auto json_description(json::tag<BridgeEvent::DamageProcessed>) {
  using D = BridgeEvent::DamageProcessed;
  return json::record<D>("DamageProcessed", json::required("hit_damage_pct", &D::hit_damage_pct),
                         json::required("accumulated_damage_pct", &D::accumulated_damage_pct),
                         json::optional("intensity", &D::intensity));
}

constexpr auto json_description(json::tag<BridgeEvent::VibrationSent>) {
  using V = BridgeEvent::VibrationSent;
  return json::record<V>("VibrationSent", json::required("intensity", &V::intensity),
                         json::required("duration_sec", &V::duration_sec));
}

constexpr auto json_description(json::tag<BridgeEvent::Error>) {
  using E = BridgeEvent::Error;
  return json::record<E>("Error", json::required("message", &E::message));
}

}  // namespace pulsaran::events
