#pragma once
// The virtual clock started at a fixed date, so that tests state date and time texts as
// literals. The origin is a local date and time: it reads back the same whatever TZ is.
#include <chrono>
#include <optional>

#include "clock.h"

namespace test_support {

// While it lives, the virtual clock runs from the given local date and time (restarted now and
// at every restart); afterwards the wall clock follows the real time again.
class FixedClock {
 public:
  FixedClock(int year, int month, int day, int hour, int minute, int second)
      : FixedClock(platform::clock::local_time(year, month, day, hour, minute, second)) {}
  explicit FixedClock(std::chrono::system_clock::time_point origin) {
    platform::clock::set_origin(origin);
    platform::clock::restart(platform::clock::Mode::simulated);
  }
  ~FixedClock() { platform::clock::set_origin(std::nullopt); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace test_support
