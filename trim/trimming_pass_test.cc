#include "trim/trimming_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "app/boxes.h"
#include "platform/byte_sink.h"
#include "console/stream_backend.h"
#include "platform/log_site.h"
#include "platform/posix/log_site_posix.h"
#include "platform/posix/syscalls.h"
#include "tests/test_support.h"
#include "trim/counting_pass.h"
#include "trim/temp_file.h"

namespace velkor {
namespace {

using test_support::ExpectRun;
using test_support::ReadFile;
using test_support::SameBytes;
using test_support::ScratchDir;
using test_support::WriteFile;

/// What the passes made of a log, run in this process on a redirected
/// console: the stream from the counting pass on, the log left behind and
/// the last error.
struct PassesResult {
  std::string output;
  std::string log;
  int16_t last_error = 0;
};

PassesResult RunPasses(const std::string& path, int16_t keep,
                       const std::function<void()>& between_passes = {},
                       size_t day_store_limit = DayLineCounts::kMaxBytes) {
  ErrorTrap trap;
  auto sink = std::make_unique<StringSink>();
  const StringSink* out = sink.get();
  PassesResult result;
  {
    StreamBackend backend(std::move(sink));
    Console console(trap, backend);
    TrimRun run(trap, console);
    run.LogName = path;
    run.DaysToKeep = keep;
    run.day_lines = DayLineCounts(day_store_limit);
    // As the flow does: the log is found once and held.
    if (trap.Ok(host::PinLog(path, &run.LogTarget)) && CountingPass(run)) {
      if (between_passes) between_passes();
      if (PrepareTempFile(run)) {
        TrimmingPass(run);
        ReplaceLog(run);
      }
    }
    console.Flush();
    result.last_error = trap.LastError();
    backend.Flush();
    result.output = out->bytes();  // the sink goes with the back end
  }
  host::posix::UnpinAll();
  result.log = ReadFile(path);
  return result;
}

/// What the whole program shows and leaves, less the start that comes
/// before the counting pass (two blank lines and the banner).
test_support::ExpectedRun ExpectPasses(const std::string& log, int keep) {
  test_support::ExpectedRun want = ExpectRun(log, keep);
  size_t start = 4;
  for (const std::string& line : BannerLines()) start += line.size() + 2;
  want.output.erase(0, start);
  return want;
}


std::string Stamped(int day, const std::string& text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "+ %2d Dec 12:00:%02d MAX  ", (day - 1) % 28 + 1,
                day % 60);
  return stamp + text;
}

/// A random log with the awkward bytes: CR CR, CR and any byte, lone LFs,
/// empty and continuation lines, lines over a block, a CR as the log's
/// last byte, a time-stamped final piece, a trailing Ctrl-Z.
std::string AwkwardLog(std::mt19937& random) {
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

// The one-read trim against a plain whole-file split: counts, where the
// kept part starts, the stream and the log, on awkward logs; also with the
// day store too small, which reads the log from its start again.
TEST(TrimmingPassTest, MatchesAPlainSplitOfTheWholeLog) {
  std::mt19937 random(1331);
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  for (int round = 0; round < 300; ++round) {
    const std::string log = AwkwardLog(random);
    const int keep = std::uniform_int_distribution<int>(1, 6)(random);
    const bool small_store = round % 3 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (small_store ? ", small store" : ""));
    WriteFile(path, log);
    const PassesResult got = RunPasses(path, static_cast<int16_t>(keep), {},
                                       small_store ? 4 : DayLineCounts::kMaxBytes);
    const test_support::ExpectedRun want = ExpectPasses(log, keep);
    ASSERT_TRUE(SameBytes(want.output, got.output));
    ASSERT_TRUE(SameBytes(want.log, got.log));
    EXPECT_EQ(0, got.last_error);
  }
}

// Short reads from the host (a piece of at most a few bytes per call)
// change nothing.
TEST(TrimmingPassTest, TinyHostReadsChangeNothing) {
  std::mt19937 random(77);
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  for (size_t cap : {1, 7, 4095, 4097}) {
    const std::string log = AwkwardLog(random) + AwkwardLog(random);
    SCOPED_TRACE("reads of at most " + std::to_string(cap));
    WriteFile(path, log);
    static size_t g_cap;
    g_cap = cap;
    host::posix::SyscallOverride restore;
    host::posix::Syscalls().pread = [](int fd, void* buffer, size_t count, off_t at) {
      return host::posix::RealSyscalls().pread(fd, buffer, std::min(count, g_cap), at);
    };
    const PassesResult got = RunPasses(path, 2);
    const test_support::ExpectedRun want = ExpectPasses(log, 2);
    EXPECT_TRUE(SameBytes(want.output, got.output));
    EXPECT_TRUE(SameBytes(want.log, got.log));
  }
}

// The line that starts the first kept day at every offset around the
// boundary of the reader's 4096-byte blocks, and around the host's 256 KiB
// read-ahead.
TEST(TrimmingPassTest, DayChangeAtEveryOffsetOfABlockBoundary) {
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  const std::string dropped = Stamped(1, "first day") + "\r\n";
  for (size_t boundary : {size_t{4096}, size_t{8192}, size_t{256 * 1024}}) {
    for (size_t at = boundary - 20; at <= boundary + 20; ++at) {
      SCOPED_TRACE("day 2 at " + std::to_string(at));
      // Continuation lines of day 1 fill up to `at`; LF ends alternate.
      std::string log = dropped;
      while (at - log.size() > 80) log += std::string(70, 'c') + (log.size() % 2 ? "\n" : "\r\n");
      log += std::string(at - log.size() - 1, 'f') + "\n";
      ASSERT_EQ(at, log.size());
      log += Stamped(2, "kept") + "\n" + Stamped(3, "kept too") + "\r\n";
      WriteFile(path, log);
      const PassesResult got = RunPasses(path, 2);
      const test_support::ExpectedRun want = ExpectPasses(log, 2);
      ASSERT_TRUE(SameBytes(want.output, got.output));
      ASSERT_EQ(log.substr(at), got.log);
    }
  }
}

TEST(TrimmingPassTest, LogCutShorterBetweenThePassesIsLeftAlone) {
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  std::string log;
  for (int day = 1; day <= 5; ++day) log += Stamped(day, "entry") + "\n";
  WriteFile(path, log);
  const std::string cut = log.substr(0, log.size() - 10);
  const PassesResult got = RunPasses(
      path, 2, [&] { ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(cut.size()))); });
  EXPECT_EQ(cut, got.log);
  EXPECT_NE(std::string::npos, got.output.find("Cannot update log while it is open!"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

TEST(TrimmingPassTest, DaysAppendedBetweenThePassesAreKept) {
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  std::string log;
  for (int day = 1; day <= 4; ++day) log += Stamped(day, "entry") + "\r\n";
  WriteFile(path, log);
  const std::string more = Stamped(5, "late") + "\n";
  const PassesResult got = RunPasses(path, 2, [&] { WriteFile(path, log + more); });
  EXPECT_EQ(Stamped(3, "entry") + "\r\n" + Stamped(4, "entry") + "\r\n" + more, got.log);
  EXPECT_EQ(0, got.last_error);
}

// Many short days: the stream of a quiet board's log, day by day.
TEST(TrimmingPassTest, ManyShortDaysGiveTheSameStream) {
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  std::string log;
  std::mt19937 random(5);
  for (int day = 1; day <= 3000; ++day) {
    const int lines = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < lines; ++i) log += Stamped(day, "x") + (i % 3 ? "\r\n" : "\n");
  }
  WriteFile(path, log);
  const PassesResult got = RunPasses(path, 1000);
  const test_support::ExpectedRun want = ExpectPasses(log, 1000);
  EXPECT_TRUE(SameBytes(want.output, got.output));
  EXPECT_TRUE(SameBytes(want.log, got.log));
}

}  // namespace
}  // namespace velkor
