#ifndef VELKOR_TRIM_TEMP_NAME_H_
#define VELKOR_TRIM_TEMP_NAME_H_

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velkor {

/// The directory part of a log's name: everything up to and including its
/// last "\", ":" or "/", or ".\" (the current directory) when it has none.
std::string LogDirectory(std::string_view log_name);

/// The time of day as hh:mm:ss, rounded to the nearest second: hundredths of
/// 50 or more round up, carrying into minutes and hours (23:59:59.50 gives
/// 24:00:00; hours do not wrap).
std::string TimeOfDay(const host::ClockReading& clock);

/// The temporary file's 8-character base name and extension for the clock
/// seconds s (0 to 59): the digits of 113 * s and of 533 * s, padded with
/// "f" (s = 0 gives 00ffffff.tmp).
std::string TempBaseName(int seconds);

}  // namespace velkor

#endif  // VELKOR_TRIM_TEMP_NAME_H_
