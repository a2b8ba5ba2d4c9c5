/*
 * Works out, apart from the program, what a run must print and leave in the log, so that tests can
 * compare both byte for byte. ExpectRun splits the log into lines, gives each line its caller day,
 * and then builds the console output and the kept bytes in one pass. ConsoleStream keeps the
 * column between items, so the order of its calls decides where rows break.
 */
#include "tests/expected_run.h"

#include <algorithm>

#include "app/boxes.h"
#include "tests/plain_split.h"

namespace velkor::test_support {

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

LogLines SplitLogLines(const std::string& log) {
  LogLines split;
  for (const PlainLine& line : PlainSplit(log)) {
    split.lines.push_back(log.substr(line.start, line.end - line.start));
    split.ends.push_back(line.how);
    split.last_end_at = line.end;
    // Each line overwrites this, so the last one decides. The position is capped at the log's
    // size, which keeps it valid for substr.
    split.final_piece_start = std::min(line.next, log.size());
  }
  return split;
}

ConsoleStream& ConsoleStream::Item(const std::string& text) {
  // Columns count from 1: at column 76 there is room for 5 bytes. Text at column 1 is never
  // wrapped, however long it is.
  const int left = 80 - column_ + 1;
  if (static_cast<int>(text.size()) > left && column_ != 1) LineEnd();
  bytes_ += text;
  column_ += static_cast<int>(text.size());
  return *this;
}

ConsoleStream& ConsoleStream::LineEnd() {
  bytes_ += "\r\n";
  column_ = 1;
  return *this;
}

ExpectedRun ExpectRun(const std::string& log, int keep) {
  const LogLines split = SplitLogLines(log);
  // The day rule: a line with ':' at positions 12 and 15 whose byte at
  // position 4 differs from the last day's starts a caller day.
  std::vector<long> day_of_line;
  long days = 0;
  // No byte value equals -1, so the first stamped line starts a day. Lines before it get day 0.
  int marker = -1;
  for (const std::string& line : split.lines) {
    if (line.size() >= 15 && line[11] == ':' && line[14] == ':' &&
        static_cast<unsigned char>(line[3]) != marker) {
      ++days;
      marker = static_cast<unsigned char>(line[3]);
    }
    day_of_line.push_back(days);
  }
  ExpectedRun run;
  run.caller_days = days;
  ConsoleStream out;
  out.LineEnd().LineEnd();
  for (const std::string& line : BannerLines()) out.Line(line);
  for (long d = 1; d <= days; ++d) out.Item("Counting ").Number(d);
  if (keep >= days) {
    out.Line(keep > days
                 ? "Number of days specified is greater then number of days in the log file!"
                 : "Number of days specified is equal to the number of days in the log file!");
    run.output = out.bytes();
    run.log = log;
    return run;
  }
  out.Item(std::string(80, ' '));
  // For 5 days keeping 2 this is 3, so day 4 is written as 1 and day 5 as 2.
  const long skip = days - keep;
  for (size_t i = 0; i < split.lines.size(); ++i) {
    if (day_of_line[i] > skip) {
      out.Item("Writing  ").Number(day_of_line[i] - skip).Item("     ");
      run.log += split.lines[i];
      // Each kept line gets back its own kind of line end, not a fixed CR LF.
      run.log += LineEndBytes(split.ends[i]);
    } else {
      out.Item("Thinking ").Number(day_of_line[i]);
    }
  }
  out.LineEnd().Line("Log succesfully reduced!");
  // The bytes after the last line end stay as they are, less a Ctrl-Z that
  // is the log's last byte.
  std::string tail = log.substr(split.final_piece_start);
  // Only one byte goes: of two Ctrl-Z at the end, the first stays.
  if (!tail.empty() && tail.back() == 26) tail.pop_back();
  run.log += tail;
  run.output = out.bytes();
  return run;
}

::testing::AssertionResult SameBytes(const std::string& want, const std::string& got) {
  if (want == got) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  // A difference at 100 shows bytes 60 to 139. The start is never past the end of either string,
  // as substr requires.
  const size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << "sizes " << want.size() << " and " << got.size() << ", first difference at " << at
         << ":\n want ..." << ::testing::PrintToString(want.substr(from, 80))
         << "\n got  ..." << ::testing::PrintToString(got.substr(from, 80));
}

}  // namespace velkor::test_support
