#pragma once
// The shell's facilities that the page may call, each registering its commands by full name.
// Which are present is the application builder's choice: event, app and window always; opener,
// updater and process when the program registers them.

#include <functional>
#include <memory>

#include "config/app_context.hpp"
#include "shell/facility.hpp"
#include "shell/page_link.hpp"
#include "shell/process.hpp"
#include "shell/updater/updater.hpp"

namespace pulsaran::shell {

class MainWindow;

// "plugin:event|listen" and "plugin:event|unlisten" ({event}).
void add_event_facility(FacilityTable& table, std::shared_ptr<PageLink> page);

// "plugin:app|version", "name", "identifier", "bundle_type", "shell_version".
void add_app_facility(FacilityTable& table, const config::AppContext& context);

// "plugin:window|start_dragging", "minimize", "close" on the window that `window` returns (none
// before it exists or after it closed).
void add_window_facility(FacilityTable& table, std::function<MainWindow*()> window);

// "plugin:opener|open_url" ({url}): the system's default handler, for URLs in the opener's scope.
void add_opener_facility(FacilityTable& table, const config::PermissionTable& permissions);

// "plugin:process|restart": a fresh start of `image`.
void add_process_facility(FacilityTable& table, ProcessImage image);

// "plugin:updater|check" and "plugin:updater|download_and_install" ({rid, onEvent}).
void add_updater_facility(FacilityTable& table, updater::UpdaterConfig config, std::string current_version,
                          std::shared_ptr<PageLink> page);

}  // namespace pulsaran::shell
