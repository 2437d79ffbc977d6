#pragma once
// The shell's check of every call from a page against the permission table, and the link
// opener's URL scope.
//
//   CallSite site{.window = "main", .webview = "main", .origin = config::OriginKind::Local};
//   auto permit = check_call(table, "plugin:window|close", site);   // allowed
//   check_call(table, "plugin:process|exit", site).error();         // "Command plugin:process|exit not allowed by ACL"
//   opener_allows(table, "file:///etc/passwd");                     // false

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_table.hpp"

namespace pulsaran::shell {

// The shell's internal command by which a page fetches a channel message's payload; always let
// through, since channels carry the answers of calls that were already checked.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

struct CallSite {
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling web view
  config::OriginKind origin = config::OriginKind::Local;
};

// An allowed call: the table entries that let it through (none for a call that is not checked:
// a program command, or the channel fetch).
struct CallPermit {
  std::vector<const config::AllowedCommand*> entries;
};

// Refused: "Command <full name> not allowed by ACL", the text the page's call fails with.
std::expected<CallPermit, std::string> check_call(const config::PermissionTable& table, std::string_view command,
                                                  const CallSite& site);

// Whether `url` lies in the opener's scope: it matches one of the "url" patterns allowed and none
// of those denied.
bool opener_allows(const config::PermissionTable& table, std::string_view url);

// The same over one scope, for any plugin whose scope values are {"url": pattern} objects.
bool url_in_scope(const config::GlobalScope& scope, std::string_view url);

}  // namespace pulsaran::shell
