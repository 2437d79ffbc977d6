// The permissions that the shell's plugins define. Each command c has the permissions
// "allow-c'" and "deny-c'" (c' being c with "_" turned into "-"); the opener adds one scope-only
// permission, "allow-default-urls".

#include <array>
#include <span>

#include "config/permission_table.hpp"

namespace pulsaran::config {

namespace {

using Names = std::span<const std::string_view>;

// One plugin's manifest, as data. `build_permission_manifests` turns each source into a
// `PermissionManifest` stored under `key`. `default_extra` is copied into the default set as
// written: those names are not passed through `kebab`, and no entry is added for them.
struct ManifestSource {
  std::string_view key;
  Names default_commands;  // the default set holds their allow permissions, in this order
  Names other_commands;    // the plugin's commands outside the default set
  Names default_extra;     // further default-set members, written out
};

// The "core" manifest has no commands of its own. Its default set only names the other core
// plugins' default sets by full identifier, which is why the list sits in `default_extra`.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default",
};

constexpr std::string_view kAppDefault[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
};
// These get "allow-" and "deny-" entries but are left out of the default set. A grant must name
// one, such as "core:app:allow-app-hide", to permit it.
constexpr std::string_view kAppOther[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility",
};

constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// Every menu command is in the default set. For example, "remove_at" puts "allow-remove-at" there
// and also yields the entry "deny-remove-at".
constexpr std::string_view kMenuCommands[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
    "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
    "set_checked", "set_icon",
};

constexpr std::string_view kPathCommands[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
};

constexpr std::string_view kResourcesCommands[] = {"close"};

constexpr std::string_view kTrayCommands[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
};

constexpr std::string_view kWebviewDefault[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};
constexpr std::string_view kWebviewOther[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show",
};

constexpr std::string_view kWindowDefault[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "internal_toggle_maximize",
};
constexpr std::string_view kWindowOther[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
    "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
    "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize",
};

constexpr std::string_view kOpenerDefault[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kOpenerOther[] = {"open_path"};
// This is not a command, so it gets no allow/deny pair. Its entry, a URL scope, is added after the
// loop in `build_permission_manifests`.
constexpr std::string_view kOpenerDefaultExtra[] = {"allow-default-urls"};

constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install", "download_and_install"};

// The map sorts by key, so this order does not matter. Keys must be distinct: `emplace` ignores a
// repeated key and keeps the first manifest.
constexpr ManifestSource kManifests[] = {
    {"core", {}, {}, kCoreDefault},
    {"core:app", kAppDefault, kAppOther, {}},
    {"core:event", kEventDefault, {}, {}},
    {"core:image", kImageDefault, {}, {}},
    {"core:menu", kMenuCommands, {}, {}},
    {"core:path", kPathCommands, {}, {}},
    {"core:resources", kResourcesCommands, {}, {}},
    {"core:tray", kTrayCommands, {}, {}},
    {"core:webview", kWebviewDefault, kWebviewOther, {}},
    {"core:window", kWindowDefault, kWindowOther, {}},
    {"opener", kOpenerDefault, kOpenerOther, kOpenerDefaultExtra},
    {"process", kProcessCommands, {}, {}},
    {"updater", kUpdaterDefault, {}, {}},
};

// What the link opener may open: every mail, phone and web address, nothing else.
std::vector<json::JsonValue> default_urls() {
  // Four scope objects, each of the form {"url": pattern}, which become the scope of
  // "allow-default-urls".
  std::vector<json::JsonValue> urls;
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.emplace_back(json::JsonObject{{"url", json::JsonValue(pattern)}});
  }
  return urls;
}

// Only underscores change, and case is kept: "download_and_install" becomes
// "download-and-install".
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// The command's two permissions, "allow-c'" and "deny-c'".
void add_command(PermissionManifest& manifest, std::string_view command) {
  PermissionEntry allow;
  allow.permission_id = "allow-" + kebab(command);
  allow.allow_commands = {std::string(command)};
  PermissionEntry deny;
  deny.permission_id = "deny-" + kebab(command);
  deny.deny_commands = {std::string(command)};
  // Because of the prefixes, the two ids never collide. If a command is listed twice in one
  // plugin, `emplace` keeps the earlier pair.
  manifest.permission_entries.emplace(allow.permission_id, std::move(allow));
  manifest.permission_entries.emplace(deny.permission_id, std::move(deny));
}

}  // namespace

// For each source, the default set is built first, then the entries. For example, "core:event"
// gets the default set {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"} and eight
// entries.
std::map<std::string, PermissionManifest, std::less<>> build_permission_manifests() {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  for (const ManifestSource& source : kManifests) {
    PermissionManifest manifest;
    manifest.default_set.identifier = "default";
    for (std::string_view command : source.default_commands) {
      manifest.default_set.permissions.push_back("allow-" + kebab(command));
    }
    // Extras come after the allow permissions. The opener's default set therefore ends up as
    // "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls".
    manifest.default_set.permissions.insert(manifest.default_set.permissions.end(), source.default_extra.begin(),
                                            source.default_extra.end());
    // Default commands get entries too, so that their default-set members resolve. It also lets a
    // grant deny one, as with "core:app:deny-version".
    for (Names commands : {source.default_commands, source.other_commands}) {
      for (std::string_view command : commands) add_command(manifest, command);
    }
    manifests.emplace(source.key, std::move(manifest));
  }
  PermissionEntry default_urls_entry;
  default_urls_entry.permission_id = "allow-default-urls";
  default_urls_entry.scope_allow = default_urls();
  // `at` throws std::out_of_range if "opener" is missing from `kManifests`. The id here must match
  // `kOpenerDefaultExtra` so that "opener:default" finds a scope.
  manifests.at("opener").permission_entries.emplace(default_urls_entry.permission_id, std::move(default_urls_entry));
  return manifests;
}

// The grant applies to the window labelled "main", the one `main_window` creates. Identifiers are
// "plugin:permission". "core:default" pulls in the nine core default sets. Closing, minimizing and
// dragging are in `kWindowOther`, outside any default set, so they are named individually. The
// page needs them because it draws its own window buttons.
Grant main_window_grant() {
  return Grant{
      .windows = {"main"},
      .permissions =
          {
              "core:default",
              "core:window:allow-close",
              "core:window:allow-minimize",
              "core:window:allow-start-dragging",
              "opener:default",
              // Not "process:default": the page may restart the program after an update, never
              // end it.
              "process:allow-restart",
              "updater:default",
          },
  };
}

}  // namespace pulsaran::config
