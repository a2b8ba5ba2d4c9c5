/*
 * Checks LogReader against a simple in-memory model of how a log divides into lines.
 * ReferenceSplit computes the expected lines, final piece and its offset, Sweep collects the same
 * from a reader over a file, and ExpectSameSplit compares the two. Hand-picked and generated logs
 * take this path; the remaining tests call ReadLogLine step by step to cover restarts, an empty
 * path, missing files and logs that change or fail during a sweep.
 */
#include "blockio/log_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform/posix/syscalls.h"
#include "tests/test_support.h"

namespace velkor {
namespace {

using test_support::ScratchDir;
using test_support::WriteFile;

/// The lines of a log as a plain split gives them: up to each CR, the byte
/// after the CR skipped; then the final piece less one trailing Ctrl-Z.
struct Split {
  std::vector<std::string> lines;
  std::string final_piece;
  int64_t final_piece_start = 0;
};

// Goes from CR to CR and restarts two bytes further on. For "abc\rdef\r" the CR at 3 gives "abc"
// and a restart at 5, so the 'd' is lost, and the CR at 7 gives "ef".
Split ReferenceSplit(const std::string& log) {
  Split split;
  size_t at = 0;
  for (;;) {
    size_t cr = log.find('\r', at);
    if (cr == std::string::npos) break;
    split.lines.push_back(log.substr(at, cr - at));
    at = cr + 2;
    if (at >= log.size()) break;
  }
  // A CR as the last byte leaves `at` one past the size (9 for an 8-byte log), and substr throws
  // for such a position.
  at = std::min(at, log.size());
  split.final_piece_start = static_cast<int64_t>(at);
  split.final_piece = log.substr(at);
  if (!split.final_piece.empty() && split.final_piece.back() == 26)
    split.final_piece.pop_back();
  return split;
}

/// Reads one whole sweep.
Split Sweep(LogReader& reader, const std::string& path) {
  Split got;
  int16_t end_of_log = 0;
  for (;;) {
    std::string line(reader.ReadLogLine(path, end_of_log));
    // The call that sets the flag also returns the final piece, so its text must not be counted as
    // a line.
    if (end_of_log != 0) {
      got.final_piece = line;
      break;
    }
    got.lines.push_back(line);
  }
  got.final_piece_start = reader.FinalPieceStart();
  return got;
}

// The count is asserted first because a mismatch leaves this function there, which keeps the loop
// from indexing past the end of got.lines.
void ExpectSameSplit(const Split& want, const Split& got) {
  ASSERT_EQ(want.lines.size(), got.lines.size());
  for (size_t i = 0; i < want.lines.size(); ++i)
    ASSERT_EQ(want.lines[i], got.lines[i]) << "line " << i;
  EXPECT_EQ(want.final_piece, got.final_piece);
  EXPECT_EQ(want.final_piece_start, got.final_piece_start);
}

struct ReaderCase {
  const char* name;
  std::string log;
  std::vector<std::string> lines;
  std::string final_piece;
};

// Several lengths put line ends at the edge of a 4096-byte block. In the 4097-byte case the 3
// bytes of "k\r\n" and 4092 of 'b' place the CR at offset 4095 and its LF at 4096, in the next
// block.
std::vector<ReaderCase> HandPickedCases() {
  const std::string x4095(4095, 'x');
  const std::string y100k(100000, 'y');
  return {
      {"empty log", "", {}, ""},
      {"one line", "x\r\n", {"x"}, ""},
      {"last line without line end", "a\r\nb\r\ntail", {"a", "b"}, "tail"},
      {"one ctrl-z after the last line end", "a\r\n\x1a", {"a"}, ""},
      {"two ctrl-z keep one", "a\r\n\x1a\x1a", {"a"}, "\x1a"},
      {"empty lines", "\r\n\r\nz\r\n", {"", "", "z"}, ""},
      {"cr without lf skips the next byte", "abc\rdef\r", {"abc", "ef"}, ""},
      {"lf only, small", "a\nb\n", {}, "a\nb\n"},
      {"lf only, above a block", std::string(5000, 'q') + "\n", {},
       std::string(5000, 'q') + "\n"},
      {"4095-byte line at a block start", x4095 + "\r\n" + x4095 + "\r\n",
       {x4095, x4095}, ""},
      {"exactly 4096 bytes", std::string(4094, 'a') + "\r\n",
       {std::string(4094, 'a')}, ""},
      {"4097 bytes, cr ends the first block",
       "k\r\n" + std::string(4092, 'b') + "\r\n",
       {"k", std::string(4092, 'b')}, ""},
      {"cr as the last byte of a block, line after it",
       std::string(4095, 'c') + "\r\nnext\r\n", {std::string(4095, 'c'), "next"},
       ""},
      {"line of 100000 bytes", "s\r\n" + y100k + "\r\nt\r\n", {"s", y100k, "t"},
       ""},
      {"long unterminated last line", "s\r\n" + y100k, {"s"}, y100k},
  };
}

TEST(LogReaderTest, HandPickedLogs) {
  for (const ReaderCase& c : HandPickedCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", c.log);
    ErrorTrap trap;
    LogReader reader(trap);
    Split got = Sweep(reader, dir / "MAX.LOG");
    EXPECT_EQ(c.lines, got.lines);
    EXPECT_EQ(c.final_piece, got.final_piece);
    // Also holds the model to the hand-written answers, and checks the final piece's offset, which
    // the cases do not list.
    ExpectSameSplit(ReferenceSplit(c.log), got);
    EXPECT_EQ(0, trap.LastError());
    EXPECT_EQ(0, reader.state().IsOpen);
  }
}

// Generated logs with lines of every length around the block size, CR-only
// and lone-CR line ends, Ctrl-Z endings and unterminated tails.
TEST(LogReaderTest, MatchesReferenceSplitOnGeneratedLogs) {
  // The fixed seed gives the same logs on every run with one standard library, so a failing round
  // can be repeated.
  std::mt19937 random(20261220);
  ScratchDir dir;
  for (int round = 0; round < 200; ++round) {
    std::string log;
    const int lines = std::uniform_int_distribution<int>(0, 60)(random);
    for (int i = 0; i < lines; ++i) {
      int kind = std::uniform_int_distribution<int>(0, 9)(random);
      size_t length = kind == 0   ? std::uniform_int_distribution<size_t>(4090, 4100)(random)
                      : kind == 1 ? std::uniform_int_distribution<size_t>(4100, 13000)(random)
                                  : std::uniform_int_distribution<size_t>(0, 120)(random);
      // Characters 32 to 126 keep CR, LF and Ctrl-Z out of the text, so only the endings below add
      // them.
      for (size_t j = 0; j < length; ++j)
        log.push_back(static_cast<char>(
            std::uniform_int_distribution<int>(32, 126)(random)));
      int end = std::uniform_int_distribution<int>(0, 9)(random);
      // A lone CR makes the split skip the first byte of what follows, and a lone LF joins this
      // line to the next.
      log += end == 0 ? "\r" : end == 1 ? "\n" : "\r\n";
    }
    // Zero adds nothing. After a lone CR, an added Ctrl-Z or CR is itself the skipped byte and
    // changes no line.
    int ending = std::uniform_int_distribution<int>(0, 3)(random);
    if (ending == 1) log += "\x1a";
    if (ending == 2) log += "unterminated";
    if (ending == 3) log += "\r";
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(dir / "GEN.LOG", log);
    ErrorTrap trap;
    LogReader reader(trap);
    const Split want = ReferenceSplit(log);
    ExpectSameSplit(want, Sweep(reader, dir / "GEN.LOG"));
    // The same lines through the block-at-a-time sweep the passes use.
    Split swept;
    // The callback gets only the lines that a CR ended; the final piece is taken from the reader's
    // state afterwards.
    reader.ReadSweep(dir / "GEN.LOG",
                     [&](std::string_view line) { swept.lines.emplace_back(line); });
    swept.final_piece = std::string(reader.state().LineText);
    swept.final_piece_start = reader.FinalPieceStart();
    ExpectSameSplit(want, swept);
    EXPECT_EQ(0, trap.LastError());
  }
}

TEST(LogReaderTest, NextSweepStartsAgainAtTheFirstLine) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", "first\r\nsecond\r\n");
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("first", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  EXPECT_EQ("second", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  reader.ReadLogLine(dir / "MAX.LOG", end_of_log);
  EXPECT_EQ(-1, end_of_log);
  EXPECT_EQ("first", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  EXPECT_EQ(0, end_of_log);
}

TEST(LogReaderTest, EmptyPathEndsTheSweep) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", "first\r\nsecond\r\n");
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("first", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  // Ends the sweep after one of two lines; the next call must give "first" again, not "second".
  reader.ReadLogLine("", end_of_log);
  EXPECT_EQ(-1, end_of_log);
  EXPECT_EQ(0, reader.state().IsOpen);
  EXPECT_EQ("first", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
}

TEST(LogReaderTest, MissingFileIsCreatedEmpty) {
  ScratchDir dir;
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("", reader.ReadLogLine(dir / "NEW.LOG", end_of_log));
  EXPECT_EQ(-1, end_of_log);
  EXPECT_EQ(0, trap.LastError());
  EXPECT_TRUE(test_support::FileExists(dir / "NEW.LOG"));
}

TEST(LogReaderTest, FailedOpenEndsTheSweepWith52) {
  ScratchDir dir;
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("", reader.ReadLogLine(dir / "NO/SUCH/DIR.LOG", end_of_log));
  EXPECT_EQ(-1, end_of_log);
  EXPECT_EQ(kBadFileNameOrNumber, trap.LastError());
  EXPECT_EQ(0, reader.state().IsOpen);
}

TEST(LogReaderTest, EntriesAppendedAfterTheOpenAreNotRead) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", "a\r\nb\r\n");
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("a", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  // The new contents start with the same six bytes, so "b" is right whether it comes from memory
  // or from the file.
  WriteFile(dir / "MAX.LOG", "a\r\nb\r\nc\r\n");
  EXPECT_EQ("b", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  reader.ReadLogLine(dir / "MAX.LOG", end_of_log);
  EXPECT_EQ(-1, end_of_log);
}

// Each line carries its index, so a lost, repeated or misplaced one shows up. 400000 lines make
// 5,088,890 bytes.
std::string NumberedLines(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += "line " + std::to_string(i) + "\r\n";
  return log;
}

TEST(LogReaderTest, LogCutShorterWhileReadEndsTheSweepWith57) {
  ScratchDir dir;
  const std::string log = NumberedLines(400000);  // far beyond any read-ahead
  WriteFile(dir / "MAX.LOG", log);
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("line 0", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  ASSERT_EQ(0, truncate((dir / "MAX.LOG").c_str(), 100));
  std::vector<std::string> seen = {"line 0"};
  for (;;) {
    std::string line(reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
    if (end_of_log != 0) break;
    seen.push_back(line);
  }
  EXPECT_EQ(kDeviceIoError, trap.LastError());
  for (size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ("line " + std::to_string(i), seen[i]);  // none twice, in order
}

TEST(LogReaderTest, FailedReadEndsTheSweepWithTheError) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", NumberedLines(400000));
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("line 0", reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
  host::posix::SyscallOverride restore;
  // Both read and pread fail from here, so the test holds whichever of them the reader uses.
  host::posix::Syscalls().read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  host::posix::Syscalls().pread = [](int, void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  int lines = 1;
  for (;;) {
    std::string line(reader.ReadLogLine(dir / "MAX.LOG", end_of_log));
    if (end_of_log != 0) break;
    ASSERT_EQ("line " + std::to_string(lines), line);
    ++lines;
  }
  EXPECT_NE(0, trap.LastError());
  // Fewer lines than the log holds shows that the sweep stopped before the end of the log.
  EXPECT_LT(lines, 400000);
}

}  // namespace
}  // namespace velkor
