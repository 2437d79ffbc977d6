#pragma once
// Records of the Lovense service's messages: the QR reply, the device-info update and the toy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace pulsaran::lovense {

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

// Compiled once, in models.cpp.
namespace pulsaran::json {
extern template std::expected<lovense::QrCodeData, JsonError> from_text<lovense::QrCodeData>(std::string_view);
extern template std::expected<lovense::QrCodeData, JsonError> from_value<lovense::QrCodeData>(const JsonValue&);
extern template std::expected<lovense::DeviceInfo, JsonError> from_text<lovense::DeviceInfo>(std::string_view);
extern template std::expected<lovense::DeviceInfo, JsonError> from_value<lovense::DeviceInfo>(const JsonValue&);
}  // namespace pulsaran::json
