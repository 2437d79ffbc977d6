/*
 * Registers the app facility, whose commands ignore their arguments and answer with values fixed
 * at registration. The values come from the app context, the bundle-type marker and the WebKitGTK
 * runtime version.
 */
#include <webkit2/webkit2.h>

#include "shell/bundle_type.hpp"
#include "shell/facilities/facilities.hpp"

namespace pulsaran::shell {

namespace {

// The lambda owns its copy of the value and resolves every call with it.
Facility constant(json::JsonValue value) {
  return [value = std::move(value)](FacilityCall call) { call.responder->resolve(value); };
}

}  // namespace

void add_app_facility(FacilityTable& table, const config::AppContext& context) {
  // The version goes to the page as text, not as a structured object.
  table.add("plugin:app|version", constant(context.identity.package_version.to_string()));
  table.add("plugin:app|name", constant(context.identity.package_name));
  table.add("plugin:app|identifier", constant(context.identity.identifier));
  const auto bundle = bundle_type();
  // The marker is read once here, and a marker that names no kind answers JSON null.
  table.add("plugin:app|bundle_type", constant(bundle ? json::JsonValue(bundle_type_name(*bundle)) : json::JsonValue()));
  // The shell is a thin layer over WebKitGTK; the engine's version is what tells shells apart.
  table.add("plugin:app|shell_version", constant(std::to_string(webkit_get_major_version()) + "." +
                                                 std::to_string(webkit_get_minor_version()) + "." +
                                                 std::to_string(webkit_get_micro_version())));
}

}  // namespace pulsaran::shell
