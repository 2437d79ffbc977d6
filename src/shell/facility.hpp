#pragma once
// The shell's own commands ("plugin:<plugin>|<command>") by full name. Each runs on the main
// thread once the call check let the call through, and answers through its responder, now or
// later from any thread.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "platform/json/json.hpp"

namespace pulsaran::shell {

struct FacilityCall {
  json::JsonValue args;  // the page's argument object
  std::shared_ptr<app::Responder> responder;
};

using Facility = std::function<void(FacilityCall)>;

class FacilityTable {
 public:
  void add(std::string full_name, Facility facility) { facilities_.insert_or_assign(std::move(full_name), std::move(facility)); }
  const Facility* find(std::string_view full_name) const {
    const auto it = facilities_.find(full_name);
    return it == facilities_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Facility, std::less<>> facilities_;
};

// The text member `key` of a call's arguments, or the error that names what is wrong.
std::expected<std::string, std::string> text_argument(const json::JsonValue& args, std::string_view key,
                                                      std::string_view command);

}  // namespace pulsaran::shell
