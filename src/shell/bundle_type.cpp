#include "shell/bundle_type.hpp"

namespace pulsaran::shell {

std::optional<BundleType> bundle_type_from_marker(const config::BundleTypeMarker& marker) {
  // The length is checked first: the text is only read when it has the one possible length.
  if (marker.length != 3 || marker.text == nullptr) return std::nullopt;
  const std::string_view text(marker.text, 3);
  if (text == "DEB") return BundleType::Deb;
  if (text == "RPM") return BundleType::Rpm;
  if (text == "APP") return BundleType::App;
  if (text == "MSI") return BundleType::Msi;
  if (text == "NSS") return BundleType::Nsis;
  return std::nullopt;
}

std::string_view bundle_type_name(BundleType type) {
  switch (type) {
    case BundleType::Deb: return "deb";
    case BundleType::Rpm: return "rpm";
    case BundleType::App: return "app";
    case BundleType::Msi: return "msi";
    case BundleType::Nsis: return "nsis";
  }
  return {};
}

std::optional<BundleType> bundle_type() { return bundle_type_from_marker(config::current_bundle_type_marker()); }

}  // namespace pulsaran::shell
