/*
 * Writes a BridgeEvent as JSON. The "type" name is taken from the variant's index. Every variant
 * except Started and Stopped then adds a "data" member, written through the json library's record
 * descriptions.
 */
#include "events/bridge_event.hpp"

#include <type_traits>

namespace pulsaran::events {

std::string_view BridgeEvent::type() const {
  static constexpr std::string_view names[] = {"Started", "Stopped", "DamageProcessed", "VibrationSent", "Error"};
  // Names must follow the variant's alternative order. The assert catches a count mismatch only,
  // not a reordering.
  static_assert(std::size(names) == std::variant_size_v<decltype(value)>);
  return names[value.index()];
}

void BridgeEvent::write_json(std::string& out) const {
  out.append(R"({"type":)");
  json::write_string(out, type());
  std::visit(
      [&out](const auto& data) {
        using D = std::decay_t<decltype(data)>;
        // Started and Stopped have no JSON description, so they get no "data" key.
        if constexpr (!std::is_same_v<D, Started> && !std::is_same_v<D, Stopped>) {
          out.append(R"(,"data":)");
          json::write(out, data);
        }
      },
      value);
  out.push_back('}');
}

std::string BridgeEvent::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

}  // namespace pulsaran::events
