#ifndef VELKOR_TESTS_PLAIN_SPLIT_H_
#define VELKOR_TESTS_PLAIN_SPLIT_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "blockio/line_ends.h"

namespace velkor::test_support {

/// One line of a log as a plain scan finds it.
struct PlainLine {
  size_t start = 0;  // its first byte
  size_t end = 0;    // its CR or LF
  size_t next = 0;   // where the line after it starts (past the skipped byte of a CR)
  LineEnd how = LineEnd::kCr;
};

/// The lines of `log`, byte by byte, as the reference the reader and the
/// scans are held to: a line ends at a CR, whose next byte is skipped
/// whatever it is, or at an LF whose byte before is no CR. Header-only, for
/// the fuzz targets too.
inline std::vector<PlainLine> PlainSplit(std::string_view log) {
  std::vector<PlainLine> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = at;
    while (end < log.size() && log[end] != kCr &&
           !(log[end] == kLf && (end == 0 || log[end - 1] != kCr)))
      ++end;
    if (end == log.size()) break;
    const bool cr = log[end] == kCr;
    lines.push_back({at, end, end + (cr ? 2 : 1), cr ? LineEnd::kCr : LineEnd::kLf});
    at = lines.back().next;
  }
  return lines;
}

}  // namespace velkor::test_support

#endif  // VELKOR_TESTS_PLAIN_SPLIT_H_
