#pragma once
// The device link's small value types: the settings of one connection, its status, the toy
// command, and the records of the Lovense service's messages (the QR reply, the device-info
// update and the toy).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace pulsaran::lovense {

// The settings of one connection attempt. Every connect invents a new identity, so nothing ties
// two sessions of the same user together on the backend.
struct LovenseConfig {
  std::string server_url;  // as the application holds it; authentication strips trailing "/"
  std::string uid;         // "pulsaran_" and the first 8 hex digits of a random UUID
  std::string uname;       // the same text as uid

  explicit LovenseConfig(std::string backend_url);
};

enum class ConnectionStatus : std::uint8_t { Disconnected, Connecting, WaitingForQrScan, Connected };

// The variant name: the display text, and (quoted) the JSON form.
std::string_view to_string(ConnectionStatus status);

// One command for the user's toys: the data of "basicapi_send_toy_command_ts".
struct ToyCommand {
  std::string command;
  std::string action;
  std::uint32_t timeSec = 0;
  std::uint32_t apiVer = 1;
  std::optional<std::string> toyId;  // absent: every toy of the user

  // "Vibrate:<level>" for every toy, the level capped at 20 (the service's highest).
  static ToyCommand vibrate(std::uint8_t intensity, std::uint32_t duration_sec);
  static ToyCommand stop();

  friend bool operator==(const ToyCommand&, const ToyCommand&) = default;
};

constexpr auto json_description(json::tag<ToyCommand>) {
  return json::record<ToyCommand>("ToyCommand",
                                  json::required("command", &ToyCommand::command),
                                  json::required("action", &ToyCommand::action),
                                  json::required("timeSec", &ToyCommand::timeSec),
                                  json::required("apiVer", &ToyCommand::apiVer),
                                  json::optional("toyId", &ToyCommand::toyId).omit_if_empty());
}

// One toy as the service reports it; also the toy list handed to the user interface.
struct Toy {
  std::string id;
  std::string name;
  std::optional<std::string> toyType;
  std::optional<std::string> nickname;
  std::optional<bool> connected;
  std::optional<std::int32_t> battery;

  friend bool operator==(const Toy&, const Toy&) = default;
};

constexpr auto json_description(json::tag<Toy>) {
  return json::record<Toy>("Toy",
                           json::required("id", &Toy::id),
                           json::required("name", &Toy::name),
                           json::defaulted("toyType", &Toy::toyType),
                           json::defaulted("nickname", &Toy::nickname),
                           json::defaulted("connected", &Toy::connected),
                           json::defaulted("battery", &Toy::battery));
}

// The QR code of the pairing reply.
struct QrCodeInfo {
  std::string qrcode;
  std::optional<std::string> qrcodeUrl;

  friend bool operator==(const QrCodeInfo&, const QrCodeInfo&) = default;
};

constexpr auto json_description(json::tag<QrCodeInfo>) {
  return json::record<QrCodeInfo>("QrCodeInfo",
                                  json::required("qrcode", &QrCodeInfo::qrcode),
                                  json::optional("qrcodeUrl", &QrCodeInfo::qrcodeUrl));
}

// The data of "basicapi_get_qrcode_tc".
struct QrCodeData {
  std::int32_t code = 0;
  std::string message;
  std::optional<QrCodeInfo> data;

  friend bool operator==(const QrCodeData&, const QrCodeData&) = default;
};

constexpr auto json_description(json::tag<QrCodeData>) {
  return json::record<QrCodeData>("QrCodeData",
                                  json::required("code", &QrCodeData::code),
                                  json::defaulted("message", &QrCodeData::message),
                                  json::optional("data", &QrCodeData::data));
}

// The data of "basicapi_update_device_info_tc"; every key has a default.
struct DeviceInfo {
  std::string uid;
  std::string deviceCode;
  bool online = false;
  std::string domain;
  std::vector<Toy> toyList;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

constexpr auto json_description(json::tag<DeviceInfo>) {
  return json::record_with_defaults<DeviceInfo>("DeviceInfo",
                                                json::defaulted("uid", &DeviceInfo::uid),
                                                json::defaulted("deviceCode", &DeviceInfo::deviceCode),
                                                json::defaulted("online", &DeviceInfo::online),
                                                json::defaulted("domain", &DeviceInfo::domain),
                                                json::defaulted("toyList", &DeviceInfo::toyList).alias("toys"));
}

}  // namespace pulsaran::lovense

namespace pulsaran::json {

// A status is written as its variant name; the user interface reads nothing else.
template <>
struct Codec<lovense::ConnectionStatus> {
  static void write(std::string& out, lovense::ConnectionStatus status) { write_string(out, lovense::to_string(status)); }
};

}  // namespace pulsaran::json
