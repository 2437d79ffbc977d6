#pragma once
// Memory that runs out, for a test: while armed on a thread, every `operator new` on that thread
// throws std::bad_alloc. Link failing_allocations.cpp into a test program to use it; it replaces
// the program's global operator new, so it does not go into programs built with a sanitizer,
// which bring their own.

namespace pulsaran::testkit {

void fail_allocations_on_this_thread(bool failing) noexcept;

// Arms the calling thread for its lifetime.
class FailingAllocations {
 public:
  FailingAllocations() noexcept { fail_allocations_on_this_thread(true); }
  ~FailingAllocations() { fail_allocations_on_this_thread(false); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace pulsaran::testkit
