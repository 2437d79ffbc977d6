#pragma once
// LovenseEvent: what a LovenseClient publishes on its event channel. It has no JSON form of its
// own; the user-interface forwarder turns each variant into a page event.

#include <string>
#include <variant>
#include <vector>

#include "lovense/models.hpp"

namespace pulsaran::lovense {

struct LovenseEvent {
  // After every store of the status, also when the value did not change.
  struct StatusChanged {
    ConnectionStatus status;
    friend bool operator==(const StatusChanged&, const StatusChanged&) = default;
  };
  // A pairing QR code: a "data:image/jpeg;base64," URL of its image, else the image's address,
  // else the raw QR text.
  struct QrCode {
    std::string text;
    friend bool operator==(const QrCode&, const QrCode&) = default;
  };
  // A device-info update arrived; its toy list.
  struct DevicesUpdated {
    std::vector<Toy> toys;
    friend bool operator==(const DevicesUpdated&, const DevicesUpdated&) = default;
  };
  // The service's error packet, or a received frame that failed to decode.
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };

  std::variant<StatusChanged, QrCode, DevicesUpdated, Error> value;

  friend bool operator==(const LovenseEvent&, const LovenseEvent&) = default;
};

}  // namespace pulsaran::lovense
