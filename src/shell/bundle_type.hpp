#pragma once
// The shell's bundle-type query: which kind of installer delivered the running executable, as
// its bundle-type marker says. The page may ask ("plugin:app|bundle_type"); the answer is the
// kind's name, or null when the marker names none.

#include <optional>
#include <string_view>

#include "config/bundle_type_marker.hpp"

namespace pulsaran::shell {

enum class BundleType { Deb, Rpm, App, Msi, Nsis };

// "DEB", "RPM", "APP", "MSI", "NSS"; any other text, or a length other than 3, is unknown.
std::optional<BundleType> bundle_type_from_marker(const config::BundleTypeMarker& marker);

// "deb", "rpm", "app", "msi", "nsis".
std::string_view bundle_type_name(BundleType type);

// The running executable's bundle type.
std::optional<BundleType> bundle_type();

}  // namespace pulsaran::shell
