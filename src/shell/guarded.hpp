#pragma once
// GLib, GTK, WebKit and libcurl call the shell back through C function pointers, and an exception
// must not unwind through their frames (it would end the process, or worse). So every such
// callback, and every thread the shell starts, runs its work through `guarded`: a failure (a
// failed allocation included) goes no further than that one piece of work, is logged, and the
// callback gives its safe answer instead.
//
//   return guarded("a policy decision", [&] { ...; return TRUE; }, FALSE);
//   guarded("the update check", [&] { ... }, [&](const char* error) { responder->reject(error); });

#include <concepts>
#include <string_view>
#include <type_traits>

#include "platform/log/log.hpp"
#include "platform/util/exception_text.hpp"
#include "shell/log_target.hpp"

namespace pulsaran::shell {

using util::current_exception_text;

namespace detail {

inline void log_stopped_failure(std::string_view where, const char* error) noexcept {
  try {
    log::error(kLogTarget, "Unexpected failure", {{"in", where}, {"error", error}});
  } catch (...) {
    // Logging needs memory too. Without it the failure goes unrecorded; the answer still goes out.
  }
}

}  // namespace detail

// What `body` returns; `fallback` when it throws.
template <typename Body, typename Fallback>
  requires(!std::is_void_v<std::invoke_result_t<Body&>>)
std::invoke_result_t<Body&> guarded(std::string_view where, Body&& body, Fallback fallback) noexcept {
  try {
    return body();
  } catch (...) {
    detail::log_stopped_failure(where, current_exception_text());
    return fallback;
  }
}

// Runs `body`; when it throws, `on_failure` gets the error's text. A failure in there is logged too.
template <typename Body, typename OnFailure>
  requires std::is_void_v<std::invoke_result_t<Body&>> && std::invocable<OnFailure&, const char*>
void guarded(std::string_view where, Body&& body, OnFailure&& on_failure) noexcept {
  try {
    body();
  } catch (...) {
    const char* error = current_exception_text();
    detail::log_stopped_failure(where, error);
    try {
      on_failure(error);
    } catch (...) {
      detail::log_stopped_failure(where, current_exception_text());
    }
  }
}

template <typename Body>
  requires std::is_void_v<std::invoke_result_t<Body&>>
void guarded(std::string_view where, Body&& body) noexcept {
  guarded(where, body, [](const char*) {});
}

}  // namespace pulsaran::shell
