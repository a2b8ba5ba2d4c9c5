#ifndef VELKOR_PLATFORM_CLOCK_H_
#define VELKOR_PLATFORM_CLOCK_H_

namespace velkor::host {

/// The local time of day to the hundredth of a second.
struct ClockReading {
  int hour = 0;       // 0 to 23
  int minute = 0;     // 0 to 59
  int second = 0;     // 0 to 59
  int hundredth = 0;  // 0 to 99
};

/// Reads the host's clock (local time).
ClockReading ReadClock();

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_CLOCK_H_
