// The line reader against a plain split of the log, on the host in
// memory, whose faults the tests choose.
#include "blockio/log_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/log_site.h"
#include "platform/memory/memory_host.h"
#include "tests/expected_run.h"

namespace velkor {
namespace {

namespace memory = host::memory;

/// Every test starts and ends with a host that holds nothing.
class LogReaderTest : public testing::Test {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

/// The lines of a log as a plain split gives them: a line ends at a CR,
/// whose next byte is skipped, or at an LF whose byte before is no CR; then
/// the final piece less one trailing Ctrl-Z.
struct Split {
  std::vector<std::string> lines;
  std::vector<LineEnd> ends;
  std::string final_piece;
  int64_t final_piece_start = 0;
  bool final_piece_after_cr = false;  // the last line ended at the log's last byte, a CR
};

Split ReferenceSplit(const std::string& log) {
  Split split;
  const test_support::LogLines lines = test_support::SplitLogLines(log);
  split.lines = lines.lines;
  split.ends = lines.ends;
  split.final_piece_after_cr = !lines.ends.empty() && lines.ends.back() == LineEnd::kCr &&
                               lines.last_end_at + 1 == log.size();
  const size_t at = lines.final_piece_start;
  split.final_piece_start = static_cast<int64_t>(at);
  split.final_piece = log.substr(at);
  // A final piece longer than a block is not held.
  if (split.final_piece.size() > static_cast<size_t>(kLogBlockSize))
    split.final_piece.clear();
  if (!split.final_piece.empty() && split.final_piece.back() == 26)
    split.final_piece.pop_back();
  return split;
}

/// Puts the pieces of long lines together again, checking that each piece
/// but a line's last is a whole block.
struct Collector {
  Split split;
  std::string pending;
  void operator()(std::string_view text, LineEnd end) {
    if (end == LineEnd::kNone) {
      EXPECT_EQ(static_cast<size_t>(kLogBlockSize), text.size());
      pending.append(text);
      return;
    }
    split.lines.push_back(pending + std::string(text));
    split.ends.push_back(end);
    pending.clear();
  }
};

/// The log `path`, found as the flow finds it and opened for one sweep; a
/// number that is not open when that fails.
host::FileNumber OpenForSweep(const std::string& path) {
  std::unique_ptr<host::LogSite> site;
  host::FileNumber log = 0;
  if (host::PinLog(path, &site) == kNoError) site->OpenLog(host::OpenKind::kSharedRead, &log);
  return log;
}

/// Reads one whole sweep.
Split Sweep(LogReader& reader, const std::string& path) {
  Collector got;
  int16_t end_of_log = 0;
  const host::FileNumber log = OpenForSweep(path);
  for (;;) {
    std::string_view text = reader.ReadLogLine(log, end_of_log);
    if (end_of_log != 0) {
      got.split.final_piece = text;
      break;
    }
    got(text, reader.LastLineEnd());
  }
  EXPECT_EQ("", got.pending) << "a line left unfinished";
  got.split.final_piece_start = reader.FinalPieceStart();
  got.split.final_piece_after_cr = reader.FinalPieceAfterCr();
  return got.split;
}

void ExpectSameSplit(const Split& want, const Split& got) {
  ASSERT_EQ(want.lines.size(), got.lines.size());
  for (size_t i = 0; i < want.lines.size(); ++i) {
    ASSERT_EQ(want.lines[i], got.lines[i]) << "line " << i;
    ASSERT_EQ(want.ends[i], got.ends[i]) << "line " << i;
  }
  EXPECT_EQ(want.final_piece, got.final_piece);
  EXPECT_EQ(want.final_piece_start, got.final_piece_start);
  EXPECT_EQ(want.final_piece_after_cr, got.final_piece_after_cr);
}

struct ReaderCase {
  const char* name;
  std::string log;
  std::vector<std::string> lines;
  std::string final_piece;
};

std::vector<ReaderCase> HandPickedCases() {
  const std::string x4095(4095, 'x');
  const std::string y100k(100000, 'y');
  const std::string z4096(4096, 'z');
  return {
      {"empty log", "", {}, ""},
      {"one line", "x\r\n", {"x"}, ""},
      {"last line without line end", "a\r\nb\r\ntail", {"a", "b"}, "tail"},
      {"one ctrl-z after the last line end", "a\r\n\x1a", {"a"}, ""},
      {"two ctrl-z keep one", "a\r\n\x1a\x1a", {"a"}, "\x1a"},
      {"empty lines", "\r\n\r\nz\r\n", {"", "", "z"}, ""},
      {"cr without lf skips the next byte", "abc\rdef\r", {"abc", "ef"}, ""},
      {"cr as the log's last byte", "a\r", {"a"}, ""},
      {"lf only, small", "a\nb\n", {"a", "b"}, ""},
      {"lf only, unterminated tail", "a\nb", {"a"}, "b"},
      {"lf then ctrl-z", "a\n\x1a", {"a"}, ""},
      {"empty lf lines", "\n\nz\n", {"", "", "z"}, ""},
      {"mixed line ends", "A\nB\r\nC\n", {"A", "B", "C"}, ""},
      {"cr cr lf: the lf after the skipped cr opens the next line",
       "a\r\r\nb\r\n", {"a", "\nb"}, ""},
      {"cr x lf: the lf after a skipped byte ends an empty line",
       "a\rx\nb\n", {"a", "", "b"}, ""},
      {"lf only, above a block", std::string(5000, 'q') + "\n",
       {std::string(5000, 'q')}, ""},
      {"4095-byte line at a block start", x4095 + "\r\n" + x4095 + "\r\n",
       {x4095, x4095}, ""},
      {"4095-byte lf lines", x4095 + "\n" + x4095 + "\n", {x4095, x4095}, ""},
      {"exactly 4096 bytes", std::string(4094, 'a') + "\r\n",
       {std::string(4094, 'a')}, ""},
      {"4097 bytes, cr ends the first block",
       "k\r\n" + std::string(4092, 'b') + "\r\n",
       {"k", std::string(4092, 'b')}, ""},
      {"cr as the last byte of a block, line after it",
       std::string(4095, 'c') + "\r\nnext\r\n", {std::string(4095, 'c'), "next"},
       ""},
      {"cr as the last byte of a block, cr lf after it",
       std::string(4095, 'c') + "\r\r\nnext\r\n",
       {std::string(4095, 'c'), "\nnext"}, ""},
      {"line of exactly one block", z4096 + "\r\nt\r\n", {z4096, "t"}, ""},
      {"line of 100000 bytes", "s\r\n" + y100k + "\r\nt\r\n", {"s", y100k, "t"},
       ""},
      {"lf line of 100000 bytes", "s\n" + y100k + "\nt\n", {"s", y100k, "t"}, ""},
      {"long line after a skipped cr", "a\r\r\n" + y100k + "\r\n",
       {"a", "\n" + y100k}, ""},
      {"final piece of one block", "s\r\n" + z4096, {"s"}, z4096},
      {"long unterminated last line is not held", "s\r\n" + y100k, {"s"}, ""},
      {"no line end at all", y100k, {}, ""},
  };
}

TEST_F(LogReaderTest, HandPickedLogs) {
  for (const ReaderCase& c : HandPickedCases()) {
    SCOPED_TRACE(c.name);
    memory::PutFile("MAX.LOG", c.log);
    ErrorTrap trap;
    LogReader reader(trap);
    Split got = Sweep(reader, "MAX.LOG");
    EXPECT_EQ(c.lines, got.lines);
    EXPECT_EQ(c.final_piece, got.final_piece);
    ExpectSameSplit(ReferenceSplit(c.log), got);
    EXPECT_EQ(0, trap.LastError());
    EXPECT_FALSE(reader.state().is_open);
  }
}

TEST_F(LogReaderTest, EachLineKeepsTheEndItHad) {
  memory::PutFile("MAX.LOG", "a\r\nb\nc\rd\r\r\ne\n");
  ErrorTrap trap;
  LogReader reader(trap);
  Split got = Sweep(reader, "MAX.LOG");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "", "\ne"}), got.lines);
  EXPECT_EQ((std::vector<LineEnd>{LineEnd::kCr, LineEnd::kLf, LineEnd::kCr,
                                  LineEnd::kCr, LineEnd::kLf}),
            got.ends);
}

/// A generated log: lines of every length around the block size and far
/// beyond it, with CR LF, lone CR, lone LF and CR CR LF ends, Ctrl-Z
/// endings and unterminated tails.
std::string GeneratedLog(std::mt19937& random) {
  std::string log;
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const int lines = pick(0, 60);
  for (int i = 0; i < lines; ++i) {
    const int kind = pick(0, 19);
    const size_t length = kind == 0   ? static_cast<size_t>(pick(4090, 4100))
                          : kind == 1 ? static_cast<size_t>(pick(4100, 13000))
                          : kind == 2 ? static_cast<size_t>(pick(60000, 140000))
                                      : static_cast<size_t>(pick(0, 120));
    for (size_t j = 0; j < length; ++j)
      log.push_back(static_cast<char>(pick(32, 126)));
    const int end = pick(0, 11);
    log += end == 0 ? "\r" : end <= 3 ? "\n" : end == 4 ? "\r\r\n" : "\r\n";
  }
  const int ending = pick(0, 4);
  if (ending == 1) log += "\x1a";
  if (ending == 2) log += "unterminated";
  if (ending == 3) log += "\r";
  if (ending == 4) log += std::string(static_cast<size_t>(pick(4000, 9000)), 'u');
  return log;
}

TEST_F(LogReaderTest, MatchesReferenceSplitOnGeneratedLogs) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 200; ++round) {
    const std::string log = GeneratedLog(random);
    SCOPED_TRACE("round " + std::to_string(round));
    memory::PutFile("GEN.LOG", log);
    ErrorTrap trap;
    LogReader reader(trap);
    const Split want = ReferenceSplit(log);
    ExpectSameSplit(want, Sweep(reader, "GEN.LOG"));
    // The same lines through the block-at-a-time sweep the passes use.
    Collector swept;
    reader.ReadSweep(OpenForSweep("GEN.LOG"), swept);
    EXPECT_EQ("", swept.pending);
    swept.split.final_piece = std::string(reader.state().LineText);
    swept.split.final_piece_start = reader.FinalPieceStart();
    swept.split.final_piece_after_cr = reader.FinalPieceAfterCr();
    ExpectSameSplit(want, swept.split);
    EXPECT_EQ(0, trap.LastError());
  }
}

/// The log offset of each line of a plain split: each line starts after
/// the one before and its end (a CR takes its next byte with it).
std::vector<int64_t> LineOffsets(const Split& split) {
  std::vector<int64_t> offsets;
  int64_t at = 0;
  for (size_t i = 0; i < split.lines.size(); ++i) {
    offsets.push_back(at);
    at += static_cast<int64_t>(split.lines[i].size()) + (split.ends[i] == LineEnd::kCr ? 2 : 1);
  }
  return offsets;
}

/// A sweep with a skip that passes over every run of lines it may pass
/// (whole lines ending in an LF alone or after a CR, up to the first line
/// that starts with '!', and none right after a skipped CR), taking the
/// lines it skips itself: together with the lines visited they are the
/// lines of the log, each with its offset. It checks that it is never
/// handed a byte past the log's length, nor past the sweep's stop but in
/// the block that holds it.
struct SkippingSweep {
  explicit SkippingSweep(LogReader& r) : reader(r) {}

  LogReader& reader;
  Collector got;
  std::vector<int64_t> offsets;
  int64_t pending_offset = -1;  // of the first piece of a long line
  int64_t skips_past_a_block = 0;

  void Visit(std::string_view text, LineEnd end) {
    if (pending_offset < 0) pending_offset = reader.OffsetOf(text);
    if (end != LineEnd::kNone) {
      offsets.push_back(pending_offset);
      pending_offset = -1;
    }
    got(text, end);
  }

  size_t Skip(const char* data, size_t size, size_t from, bool prev_cr, int64_t length,
              int64_t stop) {
    const int64_t base = reader.OffsetOf(std::string_view(data, 0));
    EXPECT_LE(base + static_cast<int64_t>(size), length);
    if (base + static_cast<int64_t>(size) > stop) {
      EXPECT_LE(size, static_cast<size_t>(kLogBlockSize));
    }
    if (prev_cr) return from;
    size_t at = from;
    while (at < size && data[at] != '!') {
      size_t end = at;
      while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
      if (end >= size) break;
      const bool cr = data[end] == '\r';
      if (cr && (end + 1 >= size || data[end + 1] != '\n')) break;  // needs the line rule
      got(std::string_view(data + at, end - at), cr ? LineEnd::kCr : LineEnd::kLf);
      offsets.push_back(base + static_cast<int64_t>(at));
      at = end + (cr ? 2 : 1);
    }
    if (at > static_cast<size_t>(kLogBlockSize)) ++skips_past_a_block;
    return at;
  }

  void Run(const std::string& path, int64_t length, const SweepRange& range = {}) {
    reader.ReadSweep(
        OpenForSweep(path), [&](std::string_view text, LineEnd end) { Visit(text, end); }, range,
        [&](const char* data, size_t size, size_t from, bool prev_cr) {
          return Skip(data, size, from, prev_cr, length, range.stop);
        });
    EXPECT_EQ("", got.pending);
  }
};

/// A log several times the read-ahead: mostly short lines, some that
/// start with '!' (which the skip stops at), lines around the block size,
/// now and then one longer than the read-ahead; CR LF, LF, lone CR and CR
/// CR LF ends.
std::string LongGeneratedLog(std::mt19937& random) {
  std::string log;
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const size_t size = static_cast<size_t>(pick(1, 3)) * kLogReadAheadBytes +
                      static_cast<size_t>(pick(0, 9000));
  while (log.size() < size) {
    const int kind = pick(0, 999);
    const size_t length = kind == 0    ? kLogReadAheadBytes + static_cast<size_t>(pick(0, 5000))
                          : kind <= 8  ? static_cast<size_t>(pick(4090, 4100))
                          : kind <= 30 ? static_cast<size_t>(pick(100, 3000))
                                       : static_cast<size_t>(pick(0, 90));
    log += pick(0, 9) == 0 ? "!" : "";
    log.append(length, static_cast<char>(pick('a', 'z')));
    const int end = pick(0, 59);
    log += end == 0 ? "\r" : end == 1 ? "\r\r\n" : end <= 25 ? "\n" : "\r\n";
  }
  if (pick(0, 1) == 0) log += "unterminated";
  return log;
}

// A sweep whose skip passes over whole lines hands out the lines of a plain
// split, each once, in order and at its offset, across the blocks and the
// refills of the read-ahead, and with a line longer than the read-ahead.
TEST_F(LogReaderTest, SkippedAndVisitedLinesAreThoseOfAPlainSplit) {
  std::mt19937 random(61);
  int64_t skips_past_a_block = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string log = LongGeneratedLog(random);
    memory::PutFile("GEN.LOG", log);
    const Split want = ReferenceSplit(log);
    ErrorTrap trap;
    LogReader reader(trap);
    SkippingSweep sweep(reader);
    sweep.Run("GEN.LOG", static_cast<int64_t>(log.size()));
    sweep.got.split.final_piece = std::string(reader.state().LineText);
    sweep.got.split.final_piece_start = reader.FinalPieceStart();
    sweep.got.split.final_piece_after_cr = reader.FinalPieceAfterCr();
    ExpectSameSplit(want, sweep.got.split);
    EXPECT_EQ(LineOffsets(want), sweep.offsets);
    EXPECT_EQ(0, trap.LastError());
    skips_past_a_block += sweep.skips_past_a_block;
  }
  EXPECT_GT(skips_past_a_block, 0) << "no skip went on past its block";
}

// A sweep with a stop hands out every line that starts before it, and
// lines after it only in the block that holds it; the skip is handed no
// byte past the stop but in that block.
TEST_F(LogReaderTest, ASkippingSweepEndsAtItsStop) {
  std::mt19937 random(62);
  const std::string log = LongGeneratedLog(random);
  memory::PutFile("GEN.LOG", log);
  const Split want = ReferenceSplit(log);
  const std::vector<int64_t> offsets = LineOffsets(want);
  for (int round = 0; round < 40; ++round) {
    const size_t line = std::uniform_int_distribution<size_t>(1, offsets.size() - 1)(random);
    SweepRange range;
    range.stop = offsets[line];
    SCOPED_TRACE("stop at " + std::to_string(range.stop));
    ErrorTrap trap;
    LogReader reader(trap);
    SkippingSweep sweep(reader);
    sweep.Run("GEN.LOG", static_cast<int64_t>(log.size()), range);
    ASSERT_GE(sweep.offsets.size(), line);
    for (size_t i = 0; i < sweep.offsets.size(); ++i) {
      ASSERT_EQ(offsets[i], sweep.offsets[i]) << "line " << i;
      ASSERT_EQ(want.lines[i], sweep.got.split.lines[i]) << "line " << i;
    }
    EXPECT_LT(sweep.offsets.back(), range.stop + kLogBlockSize);
    EXPECT_EQ(0, trap.LastError());
    EXPECT_FALSE(reader.state().is_open);
  }
}

// A log cut shorter during a skipping sweep ends it with 57, no line handed
// out twice or out of order; bytes appended during it are not read.
TEST_F(LogReaderTest, ASkippingSweepOnALogThatChanges) {
  std::mt19937 random(63);
  std::string log;
  while (log.size() < 3 * kLogReadAheadBytes) log += LongGeneratedLog(random).substr(0, 5000);
  const Split whole = ReferenceSplit(log);
  const std::vector<int64_t> offsets = LineOffsets(whole);
  struct Case {
    const char* what;
    std::string after;  // the log once the first refill is read
    int error;
  };
  const std::vector<Case> cases = {
      {"cut", log.substr(0, kLogReadAheadBytes + 100), kDeviceIoError},
      {"grown", log + "!appended\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory::PutFile("MAX.LOG", log);
    ErrorTrap trap;
    LogReader reader(trap);
    SkippingSweep sweep(reader);
    int reads = 0;
    reader.ReadSweep(
        OpenForSweep("MAX.LOG"),
        [&](std::string_view text, LineEnd end) {
          if (++reads == 1) memory::RewriteFile("MAX.LOG", c.after);
          sweep.Visit(text, end);
        },
        {},
        [&](const char* data, size_t size, size_t from, bool prev_cr) {
          return sweep.Skip(data, size, from, prev_cr, static_cast<int64_t>(log.size()),
                            INT64_MAX);
        });
    EXPECT_EQ(c.error, trap.LastError());
    ASSERT_LE(sweep.offsets.size(), offsets.size());
    if (c.error == 0) {
      EXPECT_EQ(offsets.size(), sweep.offsets.size());
    } else {
      EXPECT_LT(sweep.offsets.size(), offsets.size());
    }
    for (size_t i = 0; i < sweep.offsets.size(); ++i) {
      ASSERT_EQ(offsets[i], sweep.offsets[i]) << "line " << i;
      ASSERT_EQ(whole.lines[i], sweep.got.split.lines[i]) << "line " << i;
    }
    EXPECT_FALSE(reader.state().is_open);
    memory::Reset();
  }
}

TEST_F(LogReaderTest, NextSweepStartsAgainAtTheFirstLine) {
  memory::PutFile("MAX.LOG", "first\r\nsecond\r\n");
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  const host::FileNumber log = OpenForSweep("MAX.LOG");
  EXPECT_EQ("first", reader.ReadLogLine(log, end_of_log));
  EXPECT_EQ("second", reader.ReadLogLine(log, end_of_log));
  reader.ReadLogLine(log, end_of_log);
  EXPECT_EQ(-1, end_of_log);
  EXPECT_EQ(nullptr, host::OpenFiles().Find(log));  // the sweep closed it
  EXPECT_EQ("first", reader.ReadLogLine(OpenForSweep("MAX.LOG"), end_of_log));
  EXPECT_EQ(0, end_of_log);
  EXPECT_EQ(0, trap.LastError());
}

// A sweep ended before the log's end closes its number as the end would,
// unless its range leaves it open; the next sweep starts at the first line.
TEST_F(LogReaderTest, EndSweepEndsTheSweep) {
  memory::PutFile("MAX.LOG", "first\r\nsecond\r\n");
  for (const bool leave_open : {false, true}) {
    SCOPED_TRACE(leave_open ? "left open" : "closed");
    ErrorTrap trap;
    LogReader reader(trap);
    SweepRange range;
    range.leave_open = leave_open;
    const host::FileNumber log = OpenForSweep("MAX.LOG");
    std::vector<std::string> seen;
    reader.ReadSweep(
        log, [&](std::string_view text, LineEnd) { seen.emplace_back(text); }, range);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), seen);
    EXPECT_EQ(leave_open, host::OpenFiles().Find(log) != nullptr);
    host::CloseFile(log);
    int16_t end_of_log = 0;
    const host::FileNumber again = OpenForSweep("MAX.LOG");
    EXPECT_EQ("first", reader.ReadLogLine(again, end_of_log));
    reader.EndSweep();
    EXPECT_FALSE(reader.state().is_open);
    EXPECT_EQ(nullptr, host::OpenFiles().Find(again));
    reader.EndSweep();  // none under way: nothing
    EXPECT_EQ("first", reader.ReadLogLine(OpenForSweep("MAX.LOG"), end_of_log));
    reader.EndSweep();
    EXPECT_EQ(0, trap.LastError());
  }
}

// The length query after the failed open meets a number that is not open.
TEST_F(LogReaderTest, FailedOpenEndsTheSweepWith52) {
  memory::PutFile("MAX.LOG", "a\r\n");
  memory::FailAt(memory::Operation::kOpen, 1, kPathNotFound);
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  EXPECT_EQ("", reader.ReadLogLine(OpenForSweep("MAX.LOG"), end_of_log));
  EXPECT_EQ(-1, end_of_log);
  EXPECT_EQ(kBadFileNameOrNumber, trap.LastError());
  EXPECT_FALSE(reader.state().is_open);
}

TEST_F(LogReaderTest, EntriesAppendedAfterTheOpenAreNotRead) {
  memory::PutFile("MAX.LOG", "a\r\nb\r\n");
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  const host::FileNumber log = OpenForSweep("MAX.LOG");
  EXPECT_EQ("a", reader.ReadLogLine(log, end_of_log));
  memory::RewriteFile("MAX.LOG", "a\r\nb\r\nc\r\n");
  EXPECT_EQ("b", reader.ReadLogLine(log, end_of_log));
  reader.ReadLogLine(log, end_of_log);
  EXPECT_EQ(-1, end_of_log);
}

std::string NumberedLines(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += "line " + std::to_string(i) + "\r\n";
  return log;
}

TEST_F(LogReaderTest, LogCutShorterWhileReadEndsTheSweepWith57) {
  const std::string log = NumberedLines(400000);  // far beyond any read-ahead
  memory::PutFile("MAX.LOG", log);
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  const host::FileNumber number = OpenForSweep("MAX.LOG");
  EXPECT_EQ("line 0", reader.ReadLogLine(number, end_of_log));
  memory::RewriteFile("MAX.LOG", log.substr(0, 100));
  std::vector<std::string> seen = {"line 0"};
  for (;;) {
    std::string line(reader.ReadLogLine(number, end_of_log));
    if (end_of_log != 0) break;
    seen.push_back(line);
  }
  EXPECT_EQ(kDeviceIoError, trap.LastError());
  for (size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ("line " + std::to_string(i), seen[i]);  // none twice, in order
}

TEST_F(LogReaderTest, FailedReadEndsTheSweepWithTheError) {
  memory::PutFile("MAX.LOG", NumberedLines(400000));
  ErrorTrap trap;
  LogReader reader(trap);
  int16_t end_of_log = 0;
  const host::FileNumber log = OpenForSweep("MAX.LOG");
  EXPECT_EQ("line 0", reader.ReadLogLine(log, end_of_log));
  memory::FailAt(memory::Operation::kRead, 1, kDeviceIoError);
  int lines = 1;
  for (;;) {
    std::string line(reader.ReadLogLine(log, end_of_log));
    if (end_of_log != 0) break;
    ASSERT_EQ("line " + std::to_string(lines), line);
    ++lines;
  }
  EXPECT_EQ(kDeviceIoError, trap.LastError());
  EXPECT_LT(lines, 400000);
}

// A copy sweep hands out the log's bytes from the start asked for, read
// straight into the caller's buffer in blocks of the size asked for, the
// last one marked, and ends with the log closed.
TEST_F(LogReaderTest, CopySweepHandsOutTheBytesInBlocks) {
  const std::string log = NumberedLines(1000);
  struct Case {
    int64_t start;
    size_t capacity;
  };
  for (const Case& c : {Case{0, 4096}, Case{7, 1000}, Case{100, 1},
                        Case{static_cast<int64_t>(log.size()) - 1, 64},
                        Case{5, log.size() + 10}}) {
    SCOPED_TRACE("from " + std::to_string(c.start) + " in blocks of " +
                 std::to_string(c.capacity));
    memory::PutFile("MAX.LOG", log);
    ErrorTrap trap;
    LogReader reader(trap);
    std::vector<char> buffer(c.capacity);
    std::string got;
    std::vector<bool> lasts;
    SweepRange range;
    range.start = c.start;
    reader.CopySweep(OpenForSweep("MAX.LOG"), range, buffer.data(), c.capacity,
                     [&](char* data, size_t size, bool last) {
                       EXPECT_EQ(buffer.data(), data);
                       EXPECT_TRUE(last || size == c.capacity) << size;
                       got.append(data, size);
                       lasts.push_back(last);
                     });
    EXPECT_EQ(log.substr(static_cast<size_t>(c.start)), got);
    ASSERT_FALSE(lasts.empty());
    EXPECT_EQ(std::vector<bool>(lasts.size() - 1, false),
              std::vector<bool>(lasts.begin(), lasts.end() - 1));
    EXPECT_TRUE(lasts.back());
    EXPECT_EQ(0, trap.LastError());
    EXPECT_FALSE(reader.state().is_open);
    EXPECT_EQ(static_cast<int64_t>(log.size()), reader.LengthAtOpen());
  }
}

// A log cut shorter before the copy (shorter than it was counted) or while
// it is copied, and a failed read, end the copy with the error; no block
// after it is handed out.
TEST_F(LogReaderTest, CopySweepEndsAtAFailure) {
  const std::string log = NumberedLines(1000);
  struct Case {
    const char* what;
    int64_t min_length;
    std::function<void(int block)> after_block;
    int fail_read;  // the read that fails, 0 for none
    int error;
    size_t blocks;  // handed out before the end
  };
  const std::vector<Case> cases = {
      {"cut before", static_cast<int64_t>(log.size()) + 1, {}, 0, kDeviceIoError, 0},
      {"cut while copied", 0,
       [&](int block) {
         if (block == 1) memory::RewriteFile("MAX.LOG", log.substr(0, 5000));
       },
       0, kDeviceIoError, 1},
      {"a failed read", 0, {}, 3, kDeviceIoError, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory::PutFile("MAX.LOG", log);
    if (c.fail_read != 0) memory::FailAt(memory::Operation::kRead, c.fail_read, c.error);
    ErrorTrap trap;
    LogReader reader(trap);
    char buffer[4096];
    int blocks = 0;
    SweepRange range;
    range.min_length = c.min_length;
    reader.CopySweep(OpenForSweep("MAX.LOG"), range, buffer, sizeof buffer,
                     [&](char*, size_t, bool) {
                       ++blocks;
                       if (c.after_block) c.after_block(blocks);
                     });
    EXPECT_EQ(c.blocks, static_cast<size_t>(blocks));
    EXPECT_EQ(c.error, trap.LastError());
    EXPECT_FALSE(reader.state().is_open);
    memory::Reset();
  }
}

}  // namespace
}  // namespace velkor
