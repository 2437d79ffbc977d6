#pragma once
// The text of the exception being handled, for code that catches everything at a boundary
// (a C callback, a thread's job) and must report it there without throwing again.

#include <exception>
#include <new>

namespace pulsaran::util {

// Valid while the exception is being handled; call only inside a catch block.
inline const char* current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace pulsaran::util
