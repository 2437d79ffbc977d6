/*
 * Builds the connection settings with a fresh random identity, names each ConnectionStatus, and
 * makes the two toy commands the client sends.
 */
#include "lovense/models.hpp"

#include <algorithm>

#include "platform/util/uuid.hpp"

namespace pulsaran::lovense {

LovenseConfig::LovenseConfig(std::string backend_url)
    : server_url(std::move(backend_url)), uid("pulsaran_" + util::uuid_v4().substr(0, 8)), uname(uid) {}

std::string_view to_string(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Disconnected: return "Disconnected";
    case ConnectionStatus::Connecting: return "Connecting";
    case ConnectionStatus::WaitingForQrScan: return "WaitingForQrScan";
    case ConnectionStatus::Connected: return "Connected";
  }
  // Only a status value outside the enumerators gets here; it reads as "Disconnected".
  return "Disconnected";
}

ToyCommand ToyCommand::vibrate(std::uint8_t intensity, std::uint32_t duration_sec) {
  // For example, intensity 35 becomes "Vibrate:20" and 12 stays "Vibrate:12". The command has no
  // toyId, so it addresses every toy.
  const unsigned level = std::min<unsigned>(intensity, 20);
  return {"Function", "Vibrate:" + std::to_string(level), duration_sec, 1, std::nullopt};
}

ToyCommand ToyCommand::stop() { return {"Function", "Stop", 0, 1, std::nullopt}; }

}  // namespace pulsaran::lovense
