#include "config/app_context.hpp"

#include "config/bundle_type_marker.hpp"

namespace pulsaran::config {

extern const std::uint8_t kDefaultWindowIconRgba[];
extern const std::size_t kDefaultWindowIconRgba_size;

namespace {

constexpr std::string_view kVersion = "0.2.2";
static_assert(SemanticVersion::parse(kVersion).has_value());

// Champion icons come from Data Dragon as data URLs, but the page may also show them by address.
constexpr std::string_view kDataDragonOrigin = "https://ddragon.leagueoflegends.com";

constexpr std::string_view kUpdateEndpoint = "https://updates.pulsaran.app/latest.json";

// config/pulsaran.pub (a minisign public-key file) in base64. The secret half never enters the
// repository; releases are signed with it where it is kept.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg0RkYyNEFGOEIxQzZGRDAKUldUUWJ4eUxyeVQvaE"
    "J5bm5PallkdUpyT2M1SFp3OFpxaGFnWjdNaTlxYWtzRjdNRzRxWDF2L0QK";
static_assert(kUpdaterPubkey.size() == 152);

// Vite's development server; read only by development runs.
constexpr std::string_view kDevServerUrl = "http://localhost:5173";

struct DevServerUrlParts {
  std::string_view scheme;
  std::string_view host;
  std::uint16_t port = 0;
  std::string_view path;
};

// "scheme://host[:port][/path]", the form of a development server address.
constexpr std::expected<DevServerUrlParts, std::string_view> parse_dev_server_url(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected("no scheme");
  DevServerUrlParts url;
  url.scheme = text.substr(0, scheme_end);
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected("not an http(s) URL");
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  url.path = path_start == std::string_view::npos ? "/" : rest.substr(path_start);
  url.port = url.scheme == "https" ? 443 : 80;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    if (port.empty() || port.size() > 5) return std::unexpected("bad port");
    for (char c : port) {
      if (c < '0' || c > '9') return std::unexpected("bad port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::unexpected("bad port");
    url.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::unexpected("no host");
  url.host = authority;
  return url;
}
constexpr auto kDevServer = parse_dev_server_url(kDevServerUrl);
static_assert(kDevServer.has_value());

std::string content_security_policy() {
  std::string policy = "default-src 'self'; img-src 'self' ";
  policy.append(kDataDragonOrigin);
  policy += " data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
  return policy;
}

SecuritySettings security_settings() {
  SecuritySettings security;
  security.content_security_policy = content_security_policy();
  return security;
}

BuildSettings build_settings() {
  BuildSettings build;
  build.frontend_dist = "../dist";
  build.dev_url = {std::string(kDevServer->scheme), std::string(kDevServer->host), kDevServer->port,
                   std::string(kDevServer->path)};
  return build;
}

WindowSettings main_window() {
  WindowSettings window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Pulsaran";
  window.width = 1200.0;
  window.height = 800.0;
  window.min_width = 900.0;
  window.min_height = 600.0;
  window.center = true;
  // The page draws its own frame, title bar, drag region and window buttons.
  window.transparent = true;
  window.decorations = false;
  return window;
}

}  // namespace

// The installer kind ("NSS": NSIS) in a section of its own. It lives in this file so that every
// executable that builds a context carries it.
[[gnu::section(".pulsbnd"), gnu::used]] volatile BundleTypeMarker bundle_type_marker = {"NSS", 3};

BundleTypeMarker current_bundle_type_marker() { return {bundle_type_marker.text, bundle_type_marker.length}; }

DefaultWindowIcon default_window_icon() {
  return {std::span(kDefaultWindowIconRgba, kDefaultWindowIconRgba_size), 48, 48};
}

AppContext build_app_context() {
  const UpdaterSettings updater{{std::string(kUpdateEndpoint)}, std::string(kUpdaterPubkey)};
  PluginSettings plugins;
  plugins.emplace("updater", updater.to_json());

  return AppContext{
      .identity =
          {
              .product_name = "pulsaran",
              .version = std::string(kVersion),
              .package_version = *SemanticVersion::parse(kVersion),  // checked above at compile time
              .identifier = "com.drav.pulsaran",
              .authors = {"Drav"},
              .description = "Makes Lovense toys react to the damage your League of Legends champion takes",
              .package_name = "pulsaran",
          },
      .windows = {main_window()},
      .security = security_settings(),
      .build = build_settings(),
      .bundle = {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}},
      .plugins = std::move(plugins),
      .default_window_icon = default_window_icon(),
      .permissions = build_permission_table(),
      .assets = AssetTable(embedded_frontend()),
  };
}

AppContext context_thread_main() { return build_app_context(); }

}  // namespace pulsaran::config
