/*
 * Checks three things against the table that build_permission_table produces. First, how
 * check_call admits or refuses a command for a given window, web view and origin. Second, how
 * opener_allows and url_in_scope filter URLs through the opener scope. Third, how wildcard_match
 * treats '*'. Every test reads one shared table built on first use; tests that need other contents
 * copy it and edit the copy. A refusal carries the text "Command X not allowed by ACL", and an
 * admitted plugin call carries pointers into the table's own entries.
 */
#include "shell/call_check.hpp"

#include <gtest/gtest.h>

#include "shell/wildcard.hpp"

namespace pulsaran::shell {
namespace {

using config::OriginKind;

// Built once on first call and kept for the rest of the process. Admitted results point into it,
// and the address comparison in the first test depends on that.
const config::PermissionTable& table() {
  static const config::PermissionTable t = config::build_permission_table();
  return t;
}

// The one call site the grant admits: the window labelled main with a local page. The web-view
// label is also main here, though only the window label is checked.
constexpr CallSite kMain{.window = "main", .webview = "main", .origin = OriginKind::Local};

// Each command is tried from the main window alone. The cases cover a defined but ungranted
// command, an unknown plugin, an empty command name after the bar, a bare "plugin:" and an
// upper-case plugin name. Names are matched exactly.
TEST(CheckCall, AllowsWhatTheGrantNamesAndRefusesTheRest) {
  const struct {
    std::string_view command;
    bool allowed;
  } cases[] = {
      {"plugin:window|minimize", true},
      {"plugin:window|close", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|maximize", false},
      {"plugin:window|set_title", false},
      {"plugin:process|restart", true},
      {"plugin:process|exit", false},
      {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", false},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:app|version", true},
      {"plugin:app|app_hide", false},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:webview|set_webview_zoom", false},  // defined, but not granted
      {"plugin:fs|read_file", false},              // a plugin the table does not know
      {"plugin:window|", false},
      {"plugin:", false},
      {"plugin:WINDOW|close", false},
  };
  for (const auto& c : cases) {
    const auto result = check_call(table(), c.command, kMain);
    EXPECT_EQ(result.has_value(), c.allowed) << c.command;
    if (result) {
      ASSERT_EQ(result->entries.size(), 1u) << c.command;
      // An admitted call points at the first entry the table stores for that command, not at a
      // copy of it.
      EXPECT_EQ(result->entries[0], &table().allowed_calls.find(c.command)->second[0]);
    } else {
      // Every refusal carries the same message, whatever the reason, with the command quoted as
      // given.
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

// Tries every allowed command from windows whose labels differ from main only by case, by a suffix
// or by being empty, and from main showing a remote page. All of these must be refused.
TEST(CheckCall, OtherWindowsAndRemotePagesAreRefusedEveryPluginCommand) {
  const CallSite sites[] = {
      {.window = "settings", .webview = "settings", .origin = OriginKind::Local},
      {.window = "main2", .webview = "main2", .origin = OriginKind::Local},
      {.window = "Main", .webview = "Main", .origin = OriginKind::Local},
      {.window = "", .webview = "", .origin = OriginKind::Local},
      {.window = "main", .webview = "main", .origin = OriginKind::Remote},
  };
  for (const CallSite& site : sites) {
    // Walks the whole allowed_calls map, so a command added to the grant later is covered without
    // editing this test.
    for (const auto& [command, entries] : table().allowed_calls) {
      const auto result = check_call(table(), command, site);
      ASSERT_FALSE(result.has_value()) << command << " from " << site.window;
      EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
    }
  }
  // The web-view label alone does not admit a call: the grant names windows only.
  EXPECT_FALSE(check_call(table(), "plugin:window|close", {.window = "other", .webview = "main", .origin = OriginKind::Local}).has_value());
  // The reverse does hold: a web view with any label inside the main window is admitted.
  EXPECT_TRUE(check_call(table(), "plugin:window|close", {.window = "main", .webview = "other", .origin = OriginKind::Local}).has_value());
}

// While guards_app_commands is false, commands without the "plugin:" prefix are not looked up at
// all. That includes the empty name and the bare word "plugin". They pass from any window or
// origin and carry no entries.
TEST(CheckCall, ProgramCommandsAndTheChannelFetchPassUnchecked) {
  const CallSite anywhere{.window = "elsewhere", .webview = "x", .origin = OriginKind::Remote};
  for (std::string_view command : {"lovense_connect", "is_dev_mode", "no_such_command", "", "plugin"}) {
    for (const CallSite& site : {kMain, anywhere}) {
      const auto result = check_call(table(), command, site);
      ASSERT_TRUE(result.has_value()) << command;
      EXPECT_TRUE(result->entries.empty());
    }
  }
  // The channel fetch command also passes from a remote page in a window the grant never names.
  EXPECT_TRUE(check_call(table(), kChannelFetchCommand, anywhere).has_value());

  // Turning guards_app_commands on in a copy puts program commands through the table too. The
  // table has no entry for them, so they are refused.
  config::PermissionTable guarded = table();
  guarded.guards_app_commands = true;
  EXPECT_EQ(check_call(guarded, "lovense_connect", kMain).error(), "Command lovense_connect not allowed by ACL");
}

// A matching denial outranks an allowance, but only a denial whose origin and window fit the call
// counts.
TEST(CheckCall, ADeniedCommandIsRefusedEvenWhenAllowed) {
  config::PermissionTable t = table();
  // A denial for local pages in window main, the same site that the allowance admits.
  t.denied_calls["plugin:window|close"].push_back({OriginKind::Local, {"main"}, {}, {}});
  EXPECT_EQ(check_call(t, "plugin:window|close", kMain).error(), "Command plugin:window|close not allowed by ACL");
  // A denial for remote pages leaves local ones alone.
  t.denied_calls["plugin:window|minimize"].push_back({OriginKind::Remote, {}, {}, {}});
  // The denial is for Remote pages, so the Local call from main still passes.
  EXPECT_TRUE(check_call(t, "plugin:window|minimize", kMain).has_value());
}

TEST(OpenerScope, OpensMailPhoneAndWebAddressesOnly) {
  const struct {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://github.com/drav/pulsaran", true},
      {"https://", true},
      {"http://127.0.0.1:8080/a?b#c", true},
      {"mailto:someone@example.com", true},
      {"tel:+49301234567", true},
      {"file:///etc/passwd", false},
      {"HTTPS://example.com", false},  // case-sensitive
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(table(), c.url), c.allowed) << c.url;

  // Works on a copy of the opener scope so the shared table is left unchanged.
  config::GlobalScope scope = table().global_scopes.at("opener");
  scope.deny_values.emplace_back(json::JsonObject{{"url", "https://blocked.example/*"}});
  scope.allow_values.emplace_back(json::JsonObject{{"path", "/tmp/*"}});  // not a URL pattern
  // The added deny pattern wins over the https allow pattern that also matches.
  EXPECT_FALSE(url_in_scope(scope, "https://blocked.example/x"));
  EXPECT_TRUE(url_in_scope(scope, "https://open.example/x"));
  // The allow value added above is keyed "path", not "url", so it admits no URL even though its
  // pattern would fit this text.
  EXPECT_FALSE(url_in_scope(scope, "/tmp/x"));
  // A table without an opener scope refuses every URL.
  EXPECT_FALSE(opener_allows(config::PermissionTable{}, "https://example.com"));
}

TEST(WildcardMatch, StarTakesAnyRunIncludingSlashes) {
  const struct {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  } cases[] = {
      {"main", "main", true},      {"main", "main2", false},  {"main", "mai", false},   {"main", "", false},
      {"", "", true},              {"*", "", true},            {"*", "a/b/c", true},     {"a*", "a", true},
      {"a*c", "abc/def/c", true},  {"a*c", "abcd", false},     {"*b*", "abc", true},     {"**", "x", true},
      {"a*b*c", "aXbYbZc", true},  {"a*b*c", "aXcYb", false},  {"https://*", "https:/", false},
      {"*.js", "/a.js.map", false}, {"?", "?", true},           {"?", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // The static_assert shows that wildcard_match can be evaluated at compile time.
  static_assert(wildcard_match("mailto:*", "mailto:a@b"));
}

}  // namespace
}  // namespace pulsaran::shell
