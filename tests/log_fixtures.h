#ifndef VELKOR_TESTS_LOG_FIXTURES_H_
#define VELKOR_TESTS_LOG_FIXTURES_H_

// The caller logs the tests are made of, for the tests of every host and
// the end-to-end ones alike.
#include <cstdio>
#include <string>
#include <vector>

namespace velkor::test_support {

/// A time-stamped line of caller day `day` (1 on), without a line end:
/// "+ DD Dec 12:MM:00 MAX  " and `text`, where DD counts the days of a
/// month of 28 over and over, so that the day mark changes from each day
/// to the next however many there are, and MM is the day modulo 60.
inline std::string StampedLine(int day, const std::string& text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "+ %2d Dec 12:%02d:00 MAX  ", (day - 1) % 28 + 1,
                day % 60);
  return stamp + text;
}

/// The lines of `days` caller days from day `first_day` on, two each
/// ("caller D", "off-line D"), without line ends.
inline std::vector<std::string> DayLines(int first_day, int days) {
  std::vector<std::string> lines;
  for (int day = first_day; day < first_day + days; ++day) {
    lines.push_back(StampedLine(day, "caller " + std::to_string(day)));
    lines.push_back(StampedLine(day, "off-line " + std::to_string(day)));
  }
  return lines;
}

/// The line ends of a DaysLog.
enum class DayLineEnds { kCrLf, kCrLfAndLfByTurns };

/// A log of `days` caller days (1 on) of `lines` lines each, "entry I of
/// day D"; *kept, when given, gets the text of the last `keep` days.
inline std::string DaysLog(int days, int lines, DayLineEnds ends = DayLineEnds::kCrLf,
                           int keep = 0, std::string* kept = nullptr) {
  std::string log;
  if (kept != nullptr) kept->clear();
  for (int day = 1; day <= days; ++day) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      text += StampedLine(day, "entry " + std::to_string(i) + " of day " + std::to_string(day));
      text += ends == DayLineEnds::kCrLfAndLfByTurns && i % 2 ? "\n" : "\r\n";
    }
    log += text;
    if (kept != nullptr && day > days - keep) *kept += text;
  }
  return log;
}

}  // namespace velkor::test_support

#endif  // VELKOR_TESTS_LOG_FIXTURES_H_
