/*
 * Reads the local time through the table of system calls, which tests can replace, and cuts it to
 * hundredths.
 */
#include "platform/clock.h"

#include <windows.h>

#include "platform/win32/syscalls_win32.h"

namespace velkor::host {

ClockReading ReadClock() {
  SYSTEMTIME now{};
  win32::Syscalls().GetLocalTime(&now);
  ClockReading reading;
  reading.hour = now.wHour;
  reading.minute = now.wMinute;
  // A leap second's 60 is held at 59.
  reading.second = now.wSecond > 59 ? 59 : now.wSecond;
  // Cuts rather than rounds, so 999 gives 99, never 100.
  reading.hundredth = now.wMilliseconds / 10;
  return reading;
}

}  // namespace velkor::host
