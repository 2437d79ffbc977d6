#include <glib.h>

#include "platform/log/log.hpp"
#include "shell/call_check.hpp"
#include "shell/facilities/facilities.hpp"

namespace pulsaran::shell {

namespace {

// The desktop's default handler, given the URL as one argument: no shell ever parses it.
std::expected<void, std::string> open_with_default_handler(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string text = "Failed to open " + url + ": " + error->message;
    g_error_free(error);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace

void add_opener_facility(FacilityTable& table, const config::PermissionTable& permissions) {
  table.add("plugin:opener|open_url", [&permissions](FacilityCall call) {
    auto url = text_argument(call.args, "url", "open_url");
    if (!url) return call.responder->reject(std::move(url.error()));
    if (!opener_allows(permissions, *url)) return call.responder->reject("Not allowed to open url " + *url);
    if (auto opened = open_with_default_handler(*url); !opened) return call.responder->reject(std::move(opened.error()));
    call.responder->resolve(nullptr);
  });
}

}  // namespace pulsaran::shell
