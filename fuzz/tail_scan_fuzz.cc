// libFuzzer target for ScanTail: on any log, at any block size and number
// of days to keep, a scan from the end finds what a plain forward count of
// the log's lines finds: where the first kept caller day starts, or, when
// the log has no more days than asked for, how many it has; a scan that
// runs out of budget stops at a line start and tells of the caller days
// from there on, or gives up after twice the budget.
//
// Input layout: 1 byte the block size (1 to 256), 1 byte the days to keep
// (1 to 32), 1 byte the budget in blocks (0: none), the rest is the log.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tests/plain_split.h"
#include "trim/tail_scan.h"

namespace {

using velkor::TailDays;
using velkor::test_support::PlainLine;
using velkor::test_support::PlainSplit;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

/// The caller days of the lines that start at or after `from`, counted
/// forward from an empty marker: where each starts.
std::vector<int64_t> DayStarts(std::string_view log, const std::vector<PlainLine>& lines,
                               int64_t from) {
  std::vector<int64_t> starts;
  int marker = -1;
  for (const PlainLine& line : lines) {
    if (static_cast<int64_t>(line.start) < from) continue;
    const std::string_view text = log.substr(line.start, line.end - line.start);
    if (text.size() < 15 || text[11] != ':' || text[14] != ':') continue;
    const int mark = static_cast<unsigned char>(text[3]);
    if (mark == marker) continue;
    marker = mark;
    starts.push_back(static_cast<int64_t>(line.start));
  }
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t block = static_cast<size_t>(data[0]) + 1;
  const int64_t keep = data[1] % 32 + 1;
  const int64_t budget = data[2] == 0 ? INT64_MAX : static_cast<int64_t>(data[2]) * 16;
  const std::string_view log(reinterpret_cast<const char*>(data + 3), size - 3);
  const int64_t length = static_cast<int64_t>(log.size());
  const velkor::TailRead read = [&](int64_t offset, char* into, size_t count) {
    Check(offset >= 0 && offset + static_cast<int64_t>(count) <= length);
    std::memcpy(into, log.data() + offset, count);
    return true;
  };
  const std::vector<PlainLine> lines = PlainSplit(log);
  const TailDays tail = velkor::ScanTail(length, keep, budget, read, block);
  Check(tail.bytes_read <= length);
  if (tail.outcome == TailDays::Outcome::kGaveUp) {
    Check(budget != INT64_MAX && tail.bytes_read >= 2 * budget);
    return 0;
  }
  if (tail.outcome == TailDays::Outcome::kStopped) {
    Check(budget != INT64_MAX && tail.bytes_read >= budget);
    bool at_line_start = !lines.empty() && tail.stopped_at == std::min<int64_t>(
                                                                 lines.back().next, length);
    for (const PlainLine& line : lines)
      at_line_start = at_line_start || static_cast<int64_t>(line.start) == tail.stopped_at;
    Check(at_line_start);
    Check(DayStarts(log, lines, tail.stopped_at) == tail.day_starts);
    Check(static_cast<int64_t>(tail.day_starts.size()) <= keep);
    return 0;
  }
  const std::vector<int64_t> days = DayStarts(log, lines, 0);
  const int64_t count = static_cast<int64_t>(days.size());
  if (count > keep) {
    Check(tail.outcome == TailDays::Outcome::kKeptStart);
    Check(tail.kept_start == days[static_cast<size_t>(count - keep)]);
  } else {
    Check(tail.outcome == TailDays::Outcome::kWholeLog);
    Check(tail.caller_days == count);
    Check(tail.bytes_read == length);
  }
  return 0;
}
