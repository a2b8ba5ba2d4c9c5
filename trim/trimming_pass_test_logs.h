#ifndef VELKOR_TRIM_TRIMMING_PASS_TEST_LOGS_H_
#define VELKOR_TRIM_TRIMMING_PASS_TEST_LOGS_H_

// The logs that the tests of the passes run on, and what a run of the
// passes should show, for the tests against either host.
#include <cstdio>
#include <random>
#include <string>

#include "app/boxes.h"
#include "tests/expected_run.h"

namespace velkor::test_logs {

/// What the whole program shows and leaves, less the start that comes
/// before the counting pass (two blank lines and the banner).
inline test_support::ExpectedRun ExpectPasses(const std::string& log, int keep) {
  test_support::ExpectedRun want = test_support::ExpectRun(log, keep);
  size_t start = 4;
  for (const std::string& line : BannerLines()) start += line.size() + 2;
  want.output.erase(0, start);
  return want;
}

/// A time-stamped line of caller day `day` (its day mark cycles through
/// the 28 days of a month).
inline std::string Stamped(int day, const std::string& text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "+ %2d Dec 12:00:%02d MAX  ", (day - 1) % 28 + 1,
                day % 60);
  return stamp + text;
}

/// A random log with the awkward bytes: CR CR, CR and any byte, lone LFs,
/// empty and continuation lines, lines over a block, a CR as the log's
/// last byte, a time-stamped final piece, a trailing Ctrl-Z.
inline std::string AwkwardLog(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  static const char* kEnds[] = {"\r\n", "\r\n", "\n", "\n", "\r", "\r\r\n", "\r\r", "\rx", "\r\x1a"};
  std::string log;
  const int days = pick(1, 12);
  for (int day = 1; day <= days; ++day) {
    const int lines = pick(1, 6);
    for (int i = 0; i < lines; ++i) {
      const int kind = pick(0, 15);
      if (kind == 0) {
        log += "";  // an empty line
      } else if (kind == 1) {
        log += "  continued";
      } else if (kind == 2) {
        log += Stamped(day, std::string(static_cast<size_t>(pick(4080, 9000)), 'L'));
      } else {
        log += Stamped(day, "entry " + std::to_string(i));
      }
      log += kEnds[pick(0, 8)];
    }
  }
  switch (pick(0, 4)) {
    case 1: log += Stamped(days + 1, "unfinished"); break;
    case 2: log += "\x1a"; break;
    case 3: log += "\r"; break;
    default: break;
  }
  return log;
}

/// `log` grown with continuation lines of the day it ends in, LF and CR LF
/// ends by turns, up to exactly `size` bytes.
inline std::string FillTo(std::string log, size_t size) {
  while (size - log.size() > 80) log += std::string(70, 'c') + (log.size() % 2 ? "\n" : "\r\n");
  log += std::string(size - log.size() - 1, 'f') + "\n";
  return log;
}

}  // namespace velkor::test_logs

#endif  // VELKOR_TRIM_TRIMMING_PASS_TEST_LOGS_H_
