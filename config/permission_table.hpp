#pragma once
// Which of the shell's own facilities the page may call. A facility's command is called by its
// full name, "plugin:<plugin>|<command>" ("plugin:window|start_dragging"); the program's own
// commands have plain names and are not checked while `guards_app_commands` is false.
//
// Two halves: every permission that a grant could name (`manifests`), and the grant of the window
// "main" resolved into `allowed_calls` and `global_scopes`, the only half the call check reads.
//
//   const PermissionTable table = build_permission_table();
//   table.allowed_calls.contains("plugin:window|close");     // true
//   table.global_scopes.at("opener").allow_values.size();    // 4 URL patterns

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace pulsaran::config {

struct PermissionSet {
  std::string identifier;              // "default"
  std::vector<std::string> permissions;  // members, in stored order
};

struct PermissionEntry {
  std::string permission_id;  // equal to its key in the manifest
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<json::JsonValue>> scope_allow;
  std::optional<std::vector<json::JsonValue>> scope_deny;
};

struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, PermissionEntry, std::less<>> permission_entries;
};

// Local: the program's own embedded pages. Remote: pages at an outside URL.
enum class OriginKind : std::uint8_t { Local, Remote };

struct AllowedCommand {
  OriginKind origin_kind = OriginKind::Local;
  std::vector<std::string> window_patterns;   // wildcard patterns over window labels
  std::vector<std::string> webview_patterns;  // the same over web-view labels
  std::optional<std::size_t> scope_ref;       // key into `command_scopes`
};

struct ScopeValues {
  std::vector<json::JsonValue> allow;
  std::vector<json::JsonValue> deny;
};

// The scope a plugin applies to all of its commands.
struct GlobalScope {
  std::vector<json::JsonValue> allow_values;
  std::vector<json::JsonValue> deny_values;
};

using CallMap = std::map<std::string, std::vector<AllowedCommand>, std::less<>>;

struct PermissionTable {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  CallMap allowed_calls;
  CallMap denied_calls;
  std::map<std::size_t, ScopeValues> command_scopes;
  std::map<std::string, GlobalScope, std::less<>> global_scopes;
  bool guards_app_commands = false;
};

// A grant: the permissions and sets (manifest key, ":", identifier) given to the windows whose
// labels match `windows`.
struct Grant {
  std::vector<std::string_view> windows;
  std::vector<std::string_view> permissions;
};

// Every permission of the 13 manifests (168 commands, 337 permissions).
std::map<std::string, PermissionManifest, std::less<>> build_permission_manifests();

// The grant of the window "main".
Grant main_window_grant();

// Adds what `grant` allows to `table`: a set stands for its members, an allow permission gives
// each of its commands an `allowed_calls` entry, a deny permission a `denied_calls` entry, and a
// permission naming no command adds its scope to its plugin's `GlobalScope`. Fails on a name
// that no manifest defines or a set that contains itself.
std::expected<void, std::string> apply_grant(PermissionTable& table, const Grant& grant);

// The manifests with the grant of "main" applied.
PermissionTable build_permission_table();

// "core:window" -> "window", "opener" -> "opener": the name in "plugin:<name>|<command>".
std::string_view plugin_name(std::string_view manifest_key);

}  // namespace pulsaran::config
