#pragma once
// Memory that runs out, for a test: while armed on a thread, every `operator new` on that thread
// throws std::bad_alloc. Link failing_allocations.cpp into a test program to use it: it replaces
// the program's global operator new.

namespace pulsaran::testkit {

// A sanitizer's allocator must see every allocation, so under one operator new stays as it is
// and nothing fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAllocationsCanFail = false;
#else
inline constexpr bool kAllocationsCanFail = true;
#endif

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
