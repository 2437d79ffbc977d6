/*
 * Checks what build_permission_table assembles. It holds thirteen plugin manifests, each with an
 * allow and a deny permission per command and a default set. It also holds the allowed calls
 * resolved from the main window's grant, and a single opener URL scope. Other tests check how
 * apply_grant resolves permission references, refuses unknown names and self-containing sets, and
 * merges repeated or denied permissions into allowed_calls and denied_calls. The helpers
 * commands_of and allowed_of produce sorted name lists: one gathers into a std::set, the other
 * walks allowed_calls in key order. That is why every expected list is alphabetical.
 */
#include "config/permission_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace pulsaran::config {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Built once and shared by every test. Tests that need other contents start from an empty
// PermissionTable instead.
const PermissionTable& table() {
  static const PermissionTable t = build_permission_table();
  return t;
}

// The distinct command names a manifest mentions, from both allow and deny lists. A command named
// by its allow-X entry and again by its deny-X entry counts once.
std::vector<std::string> commands_of(const PermissionManifest& manifest) {
  std::set<std::string> commands;
  for (const auto& [id, entry] : manifest.permission_entries) {
    commands.insert(entry.allow_commands.begin(), entry.allow_commands.end());
    commands.insert(entry.deny_commands.begin(), entry.deny_commands.end());
  }
  return {commands.begin(), commands.end()};
}

// The commands of `plugin` in `allowed_calls`, in key order.
std::vector<std::string> allowed_of(std::string_view plugin) {
  // The trailing bar keeps a plugin from also collecting commands of another plugin whose name
  // merely starts with the same letters.
  const std::string prefix = "plugin:" + std::string(plugin) + "|";
  std::vector<std::string> names;
  for (const auto& [name, entries] : table().allowed_calls) {
    if (name.starts_with(prefix)) names.push_back(name.substr(prefix.size()));
  }
  return names;
}

// Every command brings one allow and one deny permission, so permissions are twice the commands.
// Opener is the one exception: 3 commands give 6 permissions plus allow-default-urls, 7 in all.
// Core has no commands of its own, only a default set. The totals add up to 168 commands and
// 2×168+1 = 337 permissions.
TEST(PermissionManifests, ThirteenPluginsWith168CommandsAnd337Permissions) {
  const struct {
    std::string_view key;
    std::size_t commands;
    std::size_t permissions;
  } expected[] = {
      {"core", 0, 0},        {"core:app", 14, 28},     {"core:event", 4, 8},       {"core:image", 5, 10},
      {"core:menu", 22, 44}, {"core:path", 8, 16},     {"core:resources", 1, 2},   {"core:tray", 11, 22},
      {"core:webview", 18, 36}, {"core:window", 76, 152}, {"opener", 3, 7},        {"process", 2, 4},
      {"updater", 4, 8},
  };
  ASSERT_EQ(table().manifests.size(), std::size(expected));
  std::size_t commands = 0;
  std::size_t permissions = 0;
  // Steps through the key-ordered manifests alongside the expected list, so the list must stay in
  // that key order.
  auto manifest = table().manifests.begin();
  for (const auto& e : expected) {
    EXPECT_EQ(manifest->first, e.key) << "key order";
    EXPECT_EQ(commands_of(manifest->second).size(), e.commands) << e.key;
    EXPECT_EQ(manifest->second.permission_entries.size(), e.permissions) << e.key;
    commands += commands_of(manifest->second).size();
    permissions += manifest->second.permission_entries.size();
    ++manifest;
  }
  EXPECT_EQ(commands, 168u);
  EXPECT_EQ(permissions, 337u);
}

// The permission names derive from the command name with underscores turned into hyphens. For
// example, download_and_install gives allow-download-and-install and deny-download-and-install,
// each naming exactly that one command on its own side and nothing on the other.
TEST(PermissionManifests, EachCommandHasAnAllowAndADenyPermission) {
  for (const auto& [key, manifest] : table().manifests) {
    for (const std::string& command : commands_of(manifest)) {
      std::string kebab = command;
      std::ranges::replace(kebab, '_', '-');
      const auto allow = manifest.permission_entries.find("allow-" + kebab);
      const auto deny = manifest.permission_entries.find("deny-" + kebab);
      ASSERT_NE(allow, manifest.permission_entries.end()) << key << " " << command;
      ASSERT_NE(deny, manifest.permission_entries.end()) << key << " " << command;
      EXPECT_EQ(allow->second.permission_id, allow->first);
      EXPECT_THAT(allow->second.allow_commands, ElementsAre(command));
      EXPECT_TRUE(allow->second.deny_commands.empty());
      EXPECT_THAT(deny->second.deny_commands, ElementsAre(command));
      EXPECT_TRUE(deny->second.allow_commands.empty());
      // Per-command permissions carry no scope at all.
      EXPECT_FALSE(allow->second.scope_allow || allow->second.scope_deny || deny->second.scope_allow);
    }
  }
  // allow-default-urls is the only permission here that names no command. It only carries the
  // opener scope's allow values.
  const PermissionEntry& urls = table().manifests.at("opener").permission_entries.at("allow-default-urls");
  EXPECT_TRUE(urls.allow_commands.empty() && urls.deny_commands.empty());
  ASSERT_TRUE(urls.scope_allow);
  EXPECT_EQ(*urls.scope_allow, table().global_scopes.at("opener").allow_values);
  EXPECT_FALSE(urls.scope_deny);
}

// Every manifest's default set is called "default". The member lists are compared in order, as the
// manifests define them.
TEST(PermissionManifests, DefaultSets) {
  const auto& m = table().manifests;
  for (const auto& [key, manifest] : m) EXPECT_EQ(manifest.default_set.identifier, "default") << key;
  // Core's set holds no permissions of its own. It names the default sets of the other core
  // manifests by their full references.
  EXPECT_THAT(m.at("core").default_set.permissions,
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
  EXPECT_THAT(m.at("core:app").default_set.permissions,
              ElementsAre("allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                          "allow-bundle-type", "allow-register-listener", "allow-remove-listener"));
  EXPECT_THAT(m.at("core:event").default_set.permissions,
              ElementsAre("allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"));
  EXPECT_THAT(m.at("core:resources").default_set.permissions, ElementsAre("allow-close"));
  EXPECT_EQ(m.at("core:window").default_set.permissions.size(), 26u);
  EXPECT_EQ(m.at("core:window").default_set.permissions.back(), "allow-internal-toggle-maximize");
  EXPECT_THAT(m.at("opener").default_set.permissions,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  EXPECT_THAT(m.at("process").default_set.permissions, ElementsAre("allow-exit", "allow-restart"));
  EXPECT_THAT(m.at("updater").default_set.permissions,
              ElementsAre("allow-check", "allow-download", "allow-install", "allow-download-and-install"));
  // Every member names a permission or a set that exists.
  for (const auto& [key, manifest] : m) {
    for (const std::string& member : manifest.default_set.permissions) {
      // A member containing a colon refers into another manifest: the text before its last colon
      // must be a manifest key, as core:window:default gives core:window. Any other member must be
      // a permission of the same manifest.
      if (member.find(':') != std::string::npos) EXPECT_TRUE(m.contains(member.substr(0, member.rfind(':'))));
      else EXPECT_TRUE(manifest.permission_entries.contains(member)) << key << ":" << member;
    }
  }
}

// The grant resolves to 98 commands: 7 app, 4 event, 5 image, 22 menu, 2 opener, 8 path, 1
// process, 1 resources, 11 tray, 4 updater, 4 webview and 29 window. It has no denials and no
// command scopes, and program commands stay unguarded.
TEST(MainWindowGrant, Resolves98AllowedCommands) {
  EXPECT_EQ(table().allowed_calls.size(), 98u);
  EXPECT_TRUE(table().denied_calls.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_FALSE(table().guards_app_commands);

  EXPECT_THAT(allowed_of("app"), ElementsAre("bundle_type", "identifier", "name", "register_listener",
                                             "remove_listener", "shell_version", "version"));
  EXPECT_THAT(allowed_of("event"), ElementsAre("emit", "emit_to", "listen", "unlisten"));
  EXPECT_THAT(allowed_of("image"), ElementsAre("from_bytes", "from_path", "new", "rgba", "size"));
  EXPECT_THAT(allowed_of("menu"), ElementsAreArray(commands_of(table().manifests.at("core:menu"))));
  EXPECT_THAT(allowed_of("opener"), ElementsAre("open_url", "reveal_item_in_dir"));
  EXPECT_THAT(allowed_of("path"), ElementsAreArray(commands_of(table().manifests.at("core:path"))));
  // Only restart, although process's default set also allows exit. So the main window grant cannot
  // include process:default whole.
  EXPECT_THAT(allowed_of("process"), ElementsAre("restart"));
  EXPECT_THAT(allowed_of("resources"), ElementsAre("close"));
  EXPECT_THAT(allowed_of("tray"), ElementsAreArray(commands_of(table().manifests.at("core:tray"))));
  EXPECT_THAT(allowed_of("updater"), ElementsAre("check", "download", "download_and_install", "install"));
  EXPECT_THAT(allowed_of("webview"),
              ElementsAre("get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"));
  const std::vector<std::string> window = allowed_of("window");
  EXPECT_EQ(window.size(), 29u);
  // These three are the window commands the check_call tests expect main to reach.
  for (const char* extra : {"close", "minimize", "start_dragging"}) {
    EXPECT_TRUE(std::ranges::find(window, extra) != window.end()) << extra;
  }

  // Each command has exactly one entry: local origin, window pattern main, no web-view patterns
  // and no scope reference. check_call's tests build on these values.
  for (const auto& [name, entries] : table().allowed_calls) {
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].origin_kind, OriginKind::Local);
    EXPECT_THAT(entries[0].window_patterns, ElementsAre("main"));
    EXPECT_TRUE(entries[0].webview_patterns.empty());
    EXPECT_FALSE(entries[0].scope_ref);
  }
}

// The opener scope is the only global scope. Its four allow values are JSON objects keyed "url",
// compared in order.
TEST(MainWindowGrant, OpenerScopeAllowsMailPhoneAndWebAddresses) {
  ASSERT_EQ(table().global_scopes.size(), 1u);
  const GlobalScope& opener = table().global_scopes.at("opener");
  ASSERT_EQ(opener.allow_values.size(), 4u);
  const char* patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(opener.allow_values[i], json::JsonValue(json::JsonObject{{"url", patterns[i]}}));
  }
  EXPECT_TRUE(opener.deny_values.empty());
}

// Each case yields one exact message: for an unknown plugin key, for an unknown permission of a
// known plugin, and for a reference with no colon.
TEST(ApplyGrant, RefusesNamesThatNoManifestDefines) {
  PermissionTable t;
  t.manifests = build_permission_manifests();
  const struct {
    std::string_view reference;
    std::string_view error;
  } cases[] = {
      {"nothing:default", "unknown plugin nothing"},
      {"core:window:allow-fly", "unknown permission core:window:allow-fly"},
      {"default", "not a permission reference: default"},
  };
  for (const auto& c : cases) {
    const auto applied = apply_grant(t, Grant{.windows = {"main"}, .permissions = {c.reference}});
    ASSERT_FALSE(applied.has_value()) << c.reference;
    EXPECT_EQ(applied.error(), c.error);
  }

  // A set whose members include the set itself is reported as an error instead of being expanded
  // without end.
  PermissionTable cyclic;
  cyclic.manifests["loop"].default_set = {"default", {"loop:default"}};
  const auto applied = apply_grant(cyclic, Grant{.windows = {"main"}, .permissions = {"loop:default"}});
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "permission set contains itself: loop:default");
}

// Both the default set and the explicit allow-exit name exit, yet one merged entry keeps both
// window patterns as given, star included. The deny-exit goes into denied_calls alongside it, so
// check_call would refuse exit. Restart arrives through the default set, which makes two allowed
// commands.
TEST(ApplyGrant, DenyPermissionsAndOtherWindows) {
  PermissionTable t;
  t.manifests = build_permission_manifests();
  ASSERT_TRUE(apply_grant(t, Grant{.windows = {"main", "about*"},
                                   .permissions = {"process:default", "process:deny-exit", "process:allow-exit"}}));
  EXPECT_EQ(t.allowed_calls.size(), 2u);
  ASSERT_EQ(t.allowed_calls.at("plugin:process|exit").size(), 1u) << "granted twice, still one entry";
  EXPECT_THAT(t.allowed_calls.at("plugin:process|exit")[0].window_patterns, ElementsAre("main", "about*"));
  EXPECT_EQ(t.denied_calls.size(), 1u);
  EXPECT_TRUE(t.denied_calls.contains("plugin:process|exit"));
}

// Only the "core:" prefix is stripped; the bare key "core" stays as it is.
TEST(PluginName, DropsTheCorePrefixOnly) {
  EXPECT_EQ(plugin_name("core:window"), "window");
  EXPECT_EQ(plugin_name("opener"), "opener");
  EXPECT_EQ(plugin_name("core"), "core");
}

}  // namespace
}  // namespace pulsaran::config
