// The old log followed after the swap while a writer still holds it, left
// as MAX.LOG.held when the writer outlasts the bound, and copied back by the
// next run, against a host in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/flow.h"
#include "console/console.h"
#include "console/stream_backend.h"
#include "errors/error_trap.h"
#include "platform/byte_sink.h"
#include "platform/files.h"
#include "platform/memory/memory_host.h"

namespace velkor {
namespace {

namespace memory = host::memory;
using memory::Operation;

constexpr char kReduced[] = "Log succesfully reduced!";
constexpr char kCannotUpdate[] = "Cannot update log while it is open!";
constexpr char kHeld[] = "MAX.LOG.held";

/// Four caller days of a few lines; *kept gets the last two.
std::string SmallLog(std::string* kept) {
  std::string log;
  for (int day = 1; day <= 4; ++day) {
    for (int i = 0; i < 3; ++i) {
      const std::string line =
          "+  " + std::to_string(day) + " Dec 12:00:0" + std::to_string(i) + " MAX  entry\r\n";
      log += line;
      if (day >= 3) *kept += line;
    }
  }
  return log;
}

std::string Entry(int n) { return "+  4 Dec 13:00:00 MAX  late " + std::to_string(n) + "\r\n"; }

struct Ended {
  LogReport report;
  std::string last_line;
};

/// One run over MAX.LOG keeping 2 days, with options, following the old log
/// for `wait_seconds`.
Ended TrimWithWait(int wait_seconds) {
  ErrorTrap trap;
  auto sink = std::make_unique<StringSink>();
  StringSink* bytes = sink.get();
  StreamBackend backend(std::move(sink));
  Ended run;
  {
    Console console(trap, backend);
    FlowSettings settings;
    settings.with_options = true;
    settings.wait_seconds = wait_seconds;
    run.report = TrimOneLog("MAX.LOG", 2, trap, console, settings);
    console.Flush();
  }
  backend.Flush();
  host::CloseAllFiles();
  std::string text = bytes->bytes();
  text = text.substr(0, text.size() - 2);
  run.last_line = text.substr(text.rfind("\r\n") + 2);
  return run;
}

class HeldLogTest : public testing::Test {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

// A writer on the old log after the swap, writing at each look, for a number
// of looks (each stands for a second): within the bound every entry reaches
// the new log in order and the run succeeds; past it the run fails, the log
// holds the kept lines and what was copied, and MAX.LOG.held keeps the old
// log.
struct Follow {
  const char* what;
  int looks;  // looks that still find the writer
  int wait;   // the bound, in seconds
  bool trimmed_in_full;
};

class FollowTest : public testing::TestWithParam<Follow> {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

TEST_P(FollowTest, EveryEntryIsInTheLogOrTheHeldFile) {
  const Follow& c = GetParam();
  std::string kept;
  memory::PutFile("MAX.LOG", SmallLog(&kept));
  memory::HoldOldLogFor(c.looks);
  std::string written;
  for (int look = 1; look <= c.looks; ++look) {
    memory::AppendAt(Operation::kFollowLook, look, kHeld, Entry(look));
    if (look <= c.wait) written += Entry(look);
  }
  const Ended run = TrimWithWait(c.wait);
  if (c.trimmed_in_full) {
    EXPECT_EQ(kReduced, run.last_line);
    EXPECT_EQ(Outcome::kTrimmed, run.report.outcome);
    EXPECT_EQ(kept + written, memory::FileBytes("MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, memory::Names());
    return;
  }
  EXPECT_EQ(kCannotUpdate, run.last_line);
  EXPECT_EQ(Outcome::kFailed, run.report.outcome);
  EXPECT_EQ(FailedStep::kOldLogHeld, run.report.failed);
  EXPECT_EQ(kHeld, run.report.held_name);
  EXPECT_EQ(kept + written, memory::FileBytes("MAX.LOG"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG", kHeld}), memory::Names());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FollowTest,
    testing::Values(Follow{"NoWriter", 0, 30, true},
                    Follow{"LetsGoWithinTheBound", 3, 30, true},
                    Follow{"LetsGoAtTheBound", 3, 3, true},
                    Follow{"OutlastsTheBound", 5, 2, false},
                    Follow{"WaitZeroLooksOnce", 1, 0, false}),
    [](const testing::TestParamInfo<Follow>& info) { return std::string(info.param.what); });

// What the writer put into MAX.LOG.held after the run that left it ended
// goes to the log's end with the next run, once, and the held file goes.
TEST_F(HeldLogTest, TheNextRunCopiesBackWhatCameLaterOnce) {
  std::string kept;
  memory::PutFile("MAX.LOG", SmallLog(&kept));
  memory::HoldOldLogFor(10);
  memory::AppendAt(Operation::kFollowLook, 1, kHeld, Entry(1));
  ASSERT_EQ(kCannotUpdate, TrimWithWait(1).last_line);
  // The writer goes on after the run, then lets go; the board writes the
  // new log meanwhile.
  memory::RewriteFile(kHeld, memory::FileBytes(kHeld) + Entry(2) + Entry(3));
  memory::RewriteFile("MAX.LOG", memory::FileBytes("MAX.LOG") + Entry(9));
  memory::HoldOldLogFor(0);
  const Ended next = TrimWithWait(30);
  EXPECT_EQ("Number of days specified is equal to the number of days in the log file!",
            next.last_line);
  EXPECT_EQ(kept + Entry(1) + Entry(9) + Entry(2) + Entry(3), memory::FileBytes("MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, memory::Names());
}

// The copy back goes on from the record under the line rule, as the follow
// would have.
struct Resume {
  const char* what;
  std::string held;   // the held file's bytes
  int64_t recorded;   // how many of them the log holds
  bool after_cr;      // the last of them a CR written with its LF
  std::string added;  // what the log gets
};

class ResumeTest : public testing::TestWithParam<Resume> {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

TEST_P(ResumeTest, GoesOnWhereTheRecordSays) {
  const Resume& c = GetParam();
  const std::string log = "+  1 Dec 12:00:00 MAX  only day\r\n";
  memory::PutFile("MAX.LOG", log);
  memory::PutFile(kHeld, c.held);
  memory::SetHeldRecord(kHeld, c.recorded, c.after_cr);
  const Ended run = TrimWithWait(30);
  EXPECT_EQ("Number of days specified is greater then number of days in the log file!",
            run.last_line);
  EXPECT_EQ(log + c.added, memory::FileBytes("MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, memory::Names());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResumeTest,
    testing::Values(Resume{"TheRest", "old\r\nnew\r\n", 5, false, "new\r\n"},
                    Resume{"NothingMore", "old\r\n", 5, false, ""},
                    Resume{"TheLfOfAWrittenCrIsNotDoubled", "old\r\nnew\r\n", 4, true, "new\r\n"},
                    Resume{"ALoneCrGetsItsLf", "old\r\na\rb", 5, false, "a\r\n"},
                    Resume{"ACtrlZHeldBackGoesOutWithMore", "old\x1a" "more\r\n", 3, false,
                           "\x1amore\r\n"}),
    [](const testing::TestParamInfo<Resume>& info) { return std::string(info.param.what); });

// A held file that cannot be copied back keeps the run from trimming: both
// files stay as they are.
TEST_F(HeldLogTest, AHeldFileWithoutARecordOrWithAWriterIsLeftAndTheLogKept) {
  std::string kept;
  const std::string log = SmallLog(&kept);
  for (const bool writer : {false, true}) {
    memory::Reset();
    memory::PutFile("MAX.LOG", log);
    memory::PutFile(kHeld, "old\r\n");
    if (writer) {
      memory::SetHeldRecord(kHeld, 0);
      memory::HoldOldLogFor(1);
    }
    const Ended run = TrimWithWait(30);
    EXPECT_EQ(kCannotUpdate, run.last_line) << writer;
    EXPECT_EQ(FailedStep::kHeldLeft, run.report.failed) << writer;
    EXPECT_EQ(log, memory::FileBytes("MAX.LOG")) << writer;
    EXPECT_EQ("old\r\n", memory::FileBytes(kHeld)) << writer;
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG", kHeld}), memory::Names()) << writer;
  }
}

}  // namespace
}  // namespace velkor
