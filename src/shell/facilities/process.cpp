#include "platform/log/log.hpp"
#include "shell/facilities/facilities.hpp"
#include "shell/log_target.hpp"

namespace pulsaran::shell {

void add_process_facility(FacilityTable& table, ProcessImage image) {
  table.add("plugin:process|restart", [image = std::move(image)](FacilityCall call) {
    // Returns only when the new image could not be started; otherwise the page goes with us.
    std::string failure = restart_process(image);
    log::error(kLogTarget, "Restart failed", {{"error", failure}});
    call.responder->reject(std::move(failure));
  });
}

}  // namespace pulsaran::shell
