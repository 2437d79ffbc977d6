/*
 * Decides whether a page's call may run, and checks URLs against a scope's "url" patterns. In
 * check_call, a program command (no "plugin:" prefix) passes unchecked unless the table guards app
 * commands, and the channel fetch always passes. Any other command is refused if a deny entry has
 * the caller's origin kind. Otherwise the command's allow entries are filtered to those matching
 * the call site, and an empty result is a refusal. url_in_scope and opener_allows apply allow and
 * deny "url" patterns, with deny winning.
 */
#include "shell/call_check.hpp"

#include <algorithm>

#include "shell/wildcard.hpp"

namespace pulsaran::shell {

namespace {

// An entry needs the caller's origin kind and then a matching window label or a matching webview
// label; either one is enough.
bool entry_matches(const config::AllowedCommand& entry, const CallSite& site) {
  if (entry.origin_kind != site.origin) return false;
  // For one label, builds a predicate over patterns, so the same lambda serves both pattern lists.
  const auto matches = [](std::string_view label) {
    return [label](const std::string& pattern) { return wildcard_match(pattern, label); };
  };
  return std::ranges::any_of(entry.window_patterns, matches(site.window)) ||
         std::ranges::any_of(entry.webview_patterns, matches(site.webview));
}

std::string refusal(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

bool any_url_matches(const std::vector<json::JsonValue>& values, std::string_view url) {
  return std::ranges::any_of(values, [url](const json::JsonValue& value) {
    const json::JsonValue* pattern = value.find("url");
    return pattern != nullptr && pattern->is_string() && wildcard_match(pattern->as_string(), url);
  });
}

}  // namespace

std::expected<CallPermit, std::string> check_call(const config::PermissionTable& table, std::string_view command,
                                                  const CallSite& site) {
  if (!command.starts_with("plugin:") && !table.guards_app_commands) return CallPermit{};
  if (command == kChannelFetchCommand) return CallPermit{};

  // Deny wins over allow, and a deny entry looks only at the origin kind, never at window or
  // webview patterns.
  if (const auto denied = table.denied_calls.find(command); denied != table.denied_calls.end()) {
    const bool applies = std::ranges::any_of(
        denied->second, [&](const config::AllowedCommand& entry) { return entry.origin_kind == site.origin; });
    if (applies) return std::unexpected(refusal(command));
  }

  const auto allowed = table.allowed_calls.find(command);
  // A command with no allow entries at all is refused, just as one whose entries all fail to
  // match.
  if (allowed == table.allowed_calls.end()) return std::unexpected(refusal(command));
  CallPermit permit;
  for (const config::AllowedCommand& entry : allowed->second) {
    // The permit holds pointers into the table, so it must not outlive the table or a change to
    // that command's entries.
    if (entry_matches(entry, site)) permit.entries.push_back(&entry);
  }
  if (permit.entries.empty()) return std::unexpected(refusal(command));
  return permit;
}

bool url_in_scope(const config::GlobalScope& scope, std::string_view url) {
  // An empty allow list puts no URL in scope, and a value with no string "url" member matches
  // nothing.
  return any_url_matches(scope.allow_values, url) && !any_url_matches(scope.deny_values, url);
}

bool opener_allows(const config::PermissionTable& table, std::string_view url) {
  const auto scope = table.global_scopes.find("opener");
  // Without an "opener" scope in the table, the opener may open no URL.
  return scope != table.global_scopes.end() && url_in_scope(scope->second, url);
}

}  // namespace pulsaran::shell
