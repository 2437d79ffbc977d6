/*
 * Resolves a grant's permission references against the manifests in a PermissionTable and writes
 * the results into the same table's call maps and global scopes. apply_grant creates one
 * GrantResolver per grant, which copies the grant's window patterns and sends each reference
 * through three apply overloads: the first splits "key:identifier", the second expands the default
 * set or looks up one entry, and the third writes commands or scope values. Sets still being
 * expanded are tracked, so a set that reaches itself fails with an error. build_permission_table
 * loads the manifests before applying, because resolution reads them.
 */
#include "config/permission_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace pulsaran::config {

std::string_view plugin_name(std::string_view manifest_key) {
  constexpr std::string_view core = "core:";
  // Only a leading "core:" is stripped. The result is a view into `manifest_key`, so it is valid
  // only while that text is.
  return manifest_key.starts_with(core) ? manifest_key.substr(core.size()) : manifest_key;
}

namespace {

class GrantResolver {
 public:
  GrantResolver(PermissionTable& table, const Grant& grant) : table_(table) {
    for (std::string_view window : grant.windows) windows_.emplace_back(window);
  }

  // `reference` is "<manifest key>:<identifier>"; the key itself may hold ":" ("core:window").
  std::expected<void, std::string> apply(std::string_view reference) {
    // The last colon splits the reference, so "core:window:default" gives key "core:window" and
    // identifier "default". An identifier can therefore never contain ':'.
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("not a permission reference: " + std::string(reference));
    return apply(reference.substr(0, colon), reference.substr(colon + 1));
  }

 private:
  std::expected<void, std::string> apply(std::string_view manifest_key, std::string_view identifier) {
    const auto manifest = table_.manifests.find(manifest_key);
    if (manifest == table_.manifests.end()) {
      return std::unexpected("unknown plugin " + std::string(manifest_key));
    }
    const PermissionManifest& m = manifest->second;
    // A manifest's default set is the only set recognised here; any other identifier must name an
    // entry in `permission_entries`.
    if (identifier == m.default_set.identifier) {
      const std::string set = std::string(manifest_key) + ':' + std::string(identifier);
      // The key is inserted before expansion and erased afterwards, so it marks only sets on the
      // current path. A set reached twice along separate paths is expanded twice, and the
      // duplicate check in add keeps that harmless.
      if (!open_sets_.insert(set).second) return std::unexpected("permission set contains itself: " + set);
      for (const std::string& member : m.default_set.permissions) {
        // Members of another manifest are written in full; a plain identifier is the set's own.
        auto applied = member.find(':') == std::string::npos ? apply(manifest_key, member) : apply(member);
        if (!applied) return applied;
      }
      open_sets_.erase(set);
      return {};
    }
    const auto entry = m.permission_entries.find(identifier);
    if (entry == m.permission_entries.end()) {
      return std::unexpected("unknown permission " + std::string(manifest_key) + ':' + std::string(identifier));
    }
    // The entry is passed with the plugin name, not the manifest key, so entries of "core:window"
    // become "plugin:window|…" calls.
    return apply(plugin_name(manifest_key), entry->second);
  }

  std::expected<void, std::string> apply(std::string_view plugin, const PermissionEntry& entry) {
    const bool names_commands = !entry.allow_commands.empty() || !entry.deny_commands.empty();
    // A permission either names commands or carries a scope. Mixing the two is rejected before
    // anything is written.
    if (names_commands && (entry.scope_allow || entry.scope_deny)) {
      return std::unexpected("scoped command permissions are not supported: " + entry.permission_id);
    }
    for (const std::string& command : entry.allow_commands) add(table_.allowed_calls, plugin, command);
    for (const std::string& command : entry.deny_commands) add(table_.denied_calls, plugin, command);
    if (!names_commands) {
      // operator[] creates the plugin's GlobalScope on first use. Scopes are recorded only for
      // permissions that name no command.
      GlobalScope& scope = table_.global_scopes[std::string(plugin)];
      if (entry.scope_allow) append_new(scope.allow_values, *entry.scope_allow);
      if (entry.scope_deny) append_new(scope.deny_values, *entry.scope_deny);
    }
    return {};
  }

  void add(CallMap& calls, std::string_view plugin, std::string_view command) {
    std::string name = "plugin:";
    // For plugin "window" and command "close", this gives "plugin:window|close".
    name.append(plugin).append("|").append(command);
    std::vector<AllowedCommand>& entries = calls[std::move(name)];
    AllowedCommand entry;
    entry.origin_kind = OriginKind::Local;
    // Every entry added here is Local, carries the grant's window patterns, and has no web-view
    // patterns or scope_ref.
    entry.window_patterns = windows_;
    // The same permission reached through two sets is still one grant.
    for (const AllowedCommand& existing : entries) {
      // All four fields must match for an entry to count as a duplicate, so the same command
      // granted to different windows keeps one entry per window list.
      if (existing.origin_kind == entry.origin_kind && existing.window_patterns == entry.window_patterns &&
          existing.webview_patterns == entry.webview_patterns && existing.scope_ref == entry.scope_ref) {
        return;
      }
    }
    entries.push_back(std::move(entry));
  }

  static void append_new(std::vector<json::JsonValue>& into, const std::vector<json::JsonValue>& values) {
    for (const json::JsonValue& value : values) {
      // First-seen order is kept. The lookup is linear, so a scope with many values grows
      // quadratically in cost.
      if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
    }
  }

  PermissionTable& table_;
  std::vector<std::string> windows_;
  // `std::less<>` lets find and insert work with the `std::string` keys built in apply.
  std::set<std::string, std::less<>> open_sets_;
};

}  // namespace

// Stops at the first failing reference. Entries written by earlier references stay in `table`.
std::expected<void, std::string> apply_grant(PermissionTable& table, const Grant& grant) {
  GrantResolver resolver(table, grant);
  for (std::string_view reference : grant.permissions) {
    if (auto applied = resolver.apply(reference); !applied) return applied;
  }
  return {};
}

PermissionTable build_permission_table() {
  PermissionTable table;
  table.manifests = build_permission_manifests();
  if (auto applied = apply_grant(table, main_window_grant()); !applied) {
    // The grant and the manifests are constants of the program; the tests resolve them, so this
    // only fires on an edit that was never built and tested.
    std::fprintf(stderr, "pulsaran: broken permission table: %s\n", applied.error().c_str());
    std::abort();
  }
  return table;
}

}  // namespace pulsaran::config
