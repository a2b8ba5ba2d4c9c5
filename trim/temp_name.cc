#include "trim/temp_name.h"

#include <cstdio>

namespace velkor {

std::string LogDirectory(std::string_view log_name) {
  // "/" counts too: it is the host's own separator, so the temporary file
  // always lands beside the log.
  const size_t k = log_name.find_last_of("\\:/");
  if (k == std::string_view::npos) return ".\\";
  return std::string(log_name.substr(0, k + 1));
}

std::string TimeOfDay(const host::ClockReading& clock) {
  int hours = clock.hour;
  int minutes = clock.minute;
  int seconds = clock.second + (clock.hundredth >= 50 ? 1 : 0);
  if (seconds == 60) {
    seconds = 0;
    if (++minutes == 60) {
      minutes = 0;
      ++hours;
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours % 100, minutes,
                seconds);
  return text;
}

std::string TempBaseName(int seconds) {
  std::string name = std::to_string(113 * seconds) +
                     std::to_string(533 * seconds) + "ffffffff";
  name.resize(8);
  return name + ".tmp";
}

}  // namespace velkor
