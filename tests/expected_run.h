#ifndef VELKOR_TESTS_EXPECTED_RUN_H_
#define VELKOR_TESTS_EXPECTED_RUN_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockio/line_ends.h"

// What a run should give, worked out from the log alone: for the tests of
// every host, the one in memory too.
namespace velkor::test_support {

/// Text of the lines given, each followed by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

/// A log cut into lines by a plain scan: a line ends at a CR, whose next
/// byte is skipped whatever it is, or at an LF whose byte before is no CR.
struct LogLines {
  std::vector<std::string> lines;
  std::vector<LineEnd> ends;
  size_t final_piece_start = 0;  // where the bytes after the last line end begin
  size_t last_end_at = 0;        // where the last line's CR or LF stands
};
LogLines SplitLogLines(const std::string& log);

/// The redirected stream a sequence of console items gives on an 80-column
/// console: an item that does not fit behind earlier ones on the row starts
/// a new line.
class ConsoleStream {
 public:
  ConsoleStream& Item(const std::string& text);
  ConsoleStream& Line(const std::string& text) { return Item(text).LineEnd(); }
  ConsoleStream& LineEnd();
  /// An integer item: a blank, the digits, a blank.
  ConsoleStream& Number(long value) { return Item(" " + std::to_string(value) + " "); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int column_ = 1;
};

/// What a run of `velkor KEEP LOG` on `log` writes to a redirected stdout
/// and leaves as the log, worked out from the log's lines: counting, then
/// either the "greater" or "equal" message and the log untouched, or the
/// trim with its progress and the kept lines with their own ends.
struct ExpectedRun {
  std::string output;
  std::string log;
  long caller_days = 0;
};
ExpectedRun ExpectRun(const std::string& log, int keep);

/// Equality of two byte strings that reports only where they first differ,
/// so that a failure on a long output stays short.
::testing::AssertionResult SameBytes(const std::string& want, const std::string& got);

}  // namespace velkor::test_support

#endif  // VELKOR_TESTS_EXPECTED_RUN_H_
