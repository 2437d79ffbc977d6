#include "lovense/models.hpp"

namespace pulsaran::json {
template std::expected<lovense::QrCodeData, JsonError> from_text<lovense::QrCodeData>(std::string_view);
template std::expected<lovense::QrCodeData, JsonError> from_value<lovense::QrCodeData>(const JsonValue&);
template std::expected<lovense::DeviceInfo, JsonError> from_text<lovense::DeviceInfo>(std::string_view);
template std::expected<lovense::DeviceInfo, JsonError> from_value<lovense::DeviceInfo>(const JsonValue&);
}  // namespace pulsaran::json
