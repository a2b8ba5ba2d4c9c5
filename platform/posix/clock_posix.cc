/*
 * Reads the time of day in local time down to hundredths; if either system call fails, the caller
 * gets a default-constructed reading.
 */
#include "platform/clock.h"

#include <time.h>

#include "platform/posix/syscalls.h"

namespace velkor::host {

ClockReading ReadClock() {
  ClockReading reading;
  struct timespec now;
  if (posix::sys::ClockGetTime(CLOCK_REALTIME, &now) != 0) return reading;
  struct tm local;
  if (posix::sys::LocalTime(&now.tv_sec, &local) == nullptr) return reading;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  // A leap second (60) reads as the last ordinary second.
  reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Division cuts off, so 999,999,999 nanoseconds give 99, never 100.
  reading.hundredth = static_cast<int>(now.tv_nsec / 10'000'000);
  return reading;
}

}  // namespace velkor::host
