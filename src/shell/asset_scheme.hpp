#pragma once
// The page's own scheme on the web context: every request is answered from the embedded asset
// table, pages with the content security policy header.

#include <webkit2/webkit2.h>

#include "config/app_context.hpp"

namespace pulsaran::shell {

// Registers kAppScheme on `web_context` as a secure, CORS-enabled scheme answered from
// `context`'s assets; `context` must outlive `web_context`.
void register_asset_scheme(WebKitWebContext* web_context, const config::AppContext& context);

}  // namespace pulsaran::shell
