#pragma once
// A monotonic clock that moves only when the test says so.

#include "events/burst_detector.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace pulsaran::events::testing {

class FakeClock {
 public:
  using Instant = BurstDetector::Instant;

  // The detector's clock seam, reading this fake.
  BurstDetector::Clock reader() {
    return [state = state_] { return Instant(std::chrono::nanoseconds(state->load())); };
  }
  void advance(std::chrono::nanoseconds by) { state_->fetch_add(by.count()); }
  void set(std::chrono::nanoseconds since_start) { state_->store(since_start.count()); }

 private:
  // Shared so that a detector may keep reading after the test's fake is gone.
  std::shared_ptr<std::atomic<std::int64_t>> state_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace pulsaran::events::testing
