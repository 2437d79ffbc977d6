#pragma once
// The shell's complete start-up configuration: every value is a constant of the program, nothing
// is read from disk or the environment. Built once on the context-creation thread, then moved
// into the shell, which reads it from any thread without locking.
//
//   AppContext context = build_app_context();
//   context.windows[0].title;                 // "Pulsaran"
//   context.assets.get("/index.html");        // the embedded page
//   context.permissions.allowed_calls.size(); // 98

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/asset_table.hpp"
#include "config/permission_table.hpp"
#include "config/plugin_settings.hpp"
#include "config/semantic_version.hpp"

namespace pulsaran::config {

struct AppIdentity {
  std::string product_name;           // "pulsaran"
  std::string version;                // "0.2.2": shown to the user, compared by the updater
  SemanticVersion package_version;    // parsed from `version`
  std::string identifier;             // "com.drav.pulsaran"
  std::vector<std::string> authors;   // {"Drav"}
  std::string description;
  std::string package_name;           // "pulsaran"
};

// One window the shell creates at start-up. Sizes are logical pixels.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // a page of the embedded frontend
  std::string title = "pulsaran";
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool transparent = false;  // the page paints its own background
  bool decorations = true;   // native title bar, border and window buttons
  // Shell defaults the program relies on: created at start-up and shown at once.
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
};

struct SecuritySettings {
  // Four directives: "default-src", "img-src", "style-src", "script-src".
  std::string content_security_policy;
  std::optional<std::string> dev_content_security_policy;  // none: development uses the same
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers: none
  // Whether the asset server may add the build's hashes and per-response nonces to a directive.
  bool amend_script_src = true;
  bool amend_style_src = true;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;  // no protocol serves local files to the page
  std::vector<std::string> asset_protocol_scope;
  bool inject_global_api = false;  // the page carries its own client of the shell's commands
  // The window's permissions come from `PermissionTable`, not from entries here.
};

struct DevServerUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct BuildSettings {
  std::string frontend_dist = "../dist";  // relative to config/; embedded by the build
  DevServerUrl dev_url;                    // development runs only; a release build never reads it
};

struct BundleSettings {
  std::vector<std::string> icon;  // files relative to config/, for the installer
};

// Rows top to bottom, 8-bit red, green, blue, alpha: the same pixels as the .ico's 48 px image.
struct DefaultWindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
  DefaultWindowIcon default_window_icon;
  PermissionTable permissions;
  AssetTable assets;
};

// Fills every field from the program's constants; cannot fail (the two parsed values are
// checked while compiling).
AppContext build_app_context();

// The body of the context-creation thread: the thread's result is the context.
AppContext context_thread_main();

// The 48 px window icon laid down by the build from icons/icon-48.rgba.
DefaultWindowIcon default_window_icon();

}  // namespace pulsaran::config
