#include "support/failing_allocations.hpp"

#include <cstdlib>
#include <new>

namespace pulsaran::testkit {
namespace {
thread_local bool allocations_fail = false;
}  // namespace

void fail_allocations_on_this_thread(bool failing) noexcept { allocations_fail = failing; }

}  // namespace pulsaran::testkit

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// libstdc++'s array, nothrow and sized forms all come here, and its operator delete frees with
// free(); only this one needs replacing.
void* operator new(std::size_t size) {
  if (pulsaran::testkit::allocations_fail) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
#endif
