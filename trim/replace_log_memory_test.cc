// The passes and the replacement of the log against a host in memory: for
// each fault, the message, the log's bytes and the files left.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flow.h"
#include "console/console.h"
#include "console/stream_backend.h"
#include "errors/error_numbers.h"
#include "errors/error_trap.h"
#include "platform/byte_sink.h"
#include "platform/files.h"
#include "platform/memory/memory_host.h"
#include "trim/trim_run.h"

namespace velkor {
namespace {

namespace memory = host::memory;
using memory::Operation;

constexpr char kReduced[] = "Log succesfully reduced!";
constexpr char kCannotUpdate[] = "Cannot update log while it is open!";

/// Five caller days of 300 lines each, each day longer than one read of
/// the log, so that each pass reads it in several requests; *kept gets the
/// last two days.
std::string MakeLog(std::string* kept) {
  std::string log;
  const std::string filler(1000, 'x');
  for (int day = 1; day <= 5; ++day) {
    for (int i = 0; i < 300; ++i) {
      const std::string line = "+  " + std::to_string(day) + " Dec 12:00:00 MAX  entry " +
                               std::to_string(i) + " " + filler + "\r\n";
      log += line;
      if (day >= 4) *kept += line;
    }
  }
  return log;
}

/// A whole run over "2 MAX.LOG"; gives what it wrote, line ends as CR LF.
std::string RunTrim() {
  ErrorTrap trap;
  auto sink = std::make_unique<StringSink>();
  StringSink* bytes = sink.get();
  StreamBackend backend(std::move(sink));
  {
    Console console(trap, backend);
    RunFlow("2 MAX.LOG", trap, console);
    console.Flush();
  }
  backend.Flush();
  host::CloseAllFiles();
  return bytes->bytes();
}

/// The last line a run wrote, without its line end.
std::string LastLine(const std::string& output) {
  std::string text = output.substr(0, output.size() - 2);
  return text.substr(text.rfind("\r\n") + 2);
}

struct Fault {
  const char* what;
  Operation operation;
  int nth;  // 0: the last call a clean run makes
  int error;
  std::string message;
  bool trimmed;
};

class ReplaceLogFaultTest : public testing::TestWithParam<Fault> {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

TEST_P(ReplaceLogFaultTest, TheLogIsEitherTrimmedOrAsItWas) {
  const Fault& fault = GetParam();
  std::string kept;
  const std::string log = MakeLog(&kept);
  int nth = fault.nth;
  if (nth == 0) {
    // A clean run first, to learn how many calls it makes.
    memory::PutFile("MAX.LOG", log);
    RunTrim();
    nth = memory::Calls(fault.operation);
    ASSERT_GT(nth, 0);
    memory::Reset();
  }
  memory::PutFile("MAX.LOG", log);
  memory::FailAt(fault.operation, nth, fault.error);
  const std::string output = RunTrim();
  EXPECT_EQ(fault.message, LastLine(output)) << output.substr(output.size() - 200);
  EXPECT_EQ(fault.trimmed ? kept : log, memory::FileBytes("MAX.LOG"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), memory::Names());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceLogFaultTest,
    testing::Values(
        Fault{"None", Operation::kRead, 1000000, 0, kReduced, true},
        // The count ends short, below the days to keep.
        Fault{"ReadFailsEarlyWhileCounting", Operation::kRead, 2, kDeviceIoError,
              "Number of days specified is greater then number of days in the "
              "log file!",
              false},
        Fault{"LastReadFails", Operation::kRead, 0, kDeviceIoError, kCannotUpdate,
              false},
        Fault{"WriteFails", Operation::kWrite, 1, kDiskFull, kCannotUpdate, false},
        Fault{"LastWriteFails", Operation::kWrite, 0, kDiskFull, kCannotUpdate, false},
        Fault{"TemporaryFileRefused", Operation::kCreateTemp, 1,
              kPathFileAccessError, "I cannot open >.\\00ffffff.tmp<", false},
        Fault{"OwnerOrModeRefused", Operation::kAdoptOwner, 1, kPermissionDenied,
              kCannotUpdate, false},
        Fault{"AnotherWriter", Operation::kWriterCheck, 1, kPermissionDenied,
              kCannotUpdate, false},
        Fault{"SyncFails", Operation::kSync, 1, kDeviceIoError, kCannotUpdate, false},
        Fault{"LastSyncFails", Operation::kSync, 0, kDeviceIoError, kCannotUpdate,
              false},
        Fault{"RenameRefused", Operation::kReplace, 1, kRenameAcrossDisks,
              kCannotUpdate, false}),
    [](const testing::TestParamInfo<Fault>& info) {
      return std::string(info.param.what);
    });

// What other programs append while the log is replaced reaches the new log
// as the line rule would have written it: before the last check (while the
// temporary file is completed) and after the swap (the late copy).
struct Appended {
  const char* what;
  std::string log_end;  // what the log ends with at the trim
  Operation when;       // kWriterCheck: before the swap; kReplace: after it
  std::vector<std::string> appends;  // one after another at that moment
  std::string expected;  // what follows the kept lines in the new log
};

class AppendedTest : public testing::TestWithParam<Appended> {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

TEST_P(AppendedTest, ReachesTheNewLogUnderTheLineRule) {
  const Appended& c = GetParam();
  std::string kept;
  const std::string log = MakeLog(&kept) + c.log_end;
  memory::PutFile("MAX.LOG", log);
  // The first append comes at the moment named, the others at the calls
  // that follow it (each a round of its own).
  int nth = 1;
  for (const std::string& bytes : c.appends) memory::AppendAt(c.when, nth++, "MAX.LOG", bytes);
  if (c.appends.size() > 1) {
    // Give the later appends calls to land at: the host's own checks.
    for (size_t i = 1; i < c.appends.size(); ++i)
      memory::AppendAt(Operation::kSync, static_cast<int>(i), "MAX.LOG", c.appends[i]);
  }
  EXPECT_EQ(kReduced, LastLine(RunTrim()));
  const std::string now = memory::FileBytes("MAX.LOG");
  ASSERT_GE(now.size(), kept.size());
  EXPECT_EQ(kept, now.substr(0, kept.size()));
  EXPECT_EQ(c.expected, now.substr(kept.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppendedTest,
    testing::Values(
        Appended{"AnEntryBeforeTheSwap", "", Operation::kWriterCheck,
                 {"+  6 Dec 12:00:00 MAX  late\r\n"}, "+  6 Dec 12:00:00 MAX  late\r\n"},
        Appended{"AnEntryAfterTheSwap", "", Operation::kReplace,
                 {"+  6 Dec 12:00:00 MAX  late\r\n"}, "+  6 Dec 12:00:00 MAX  late\r\n"},
        Appended{"ALoneCrTakesItsNextByteForItsLf", "", Operation::kWriterCheck,
                 {"a\rb\rc"}, "a\r\n\r\n"},
        Appended{"LfLinesStayLf", "", Operation::kReplace, {"x\ny\n"}, "x\ny\n"},
        Appended{"TheLfOfACrThatEndedTheLog", "+  5 Dec 12:00:00 MAX  cr\r",
                 Operation::kWriterCheck, {"\nnext\r\n"},
                 "+  5 Dec 12:00:00 MAX  cr\r\nnext\r\n"},
        Appended{"ACrThatEndsWhatThereIsThenItsLf", "", Operation::kWriterCheck,
                 {"half\r", "\nrest\r\n"}, "half\r\nrest\r\n"},
        Appended{"ATrailingCtrlZIsHeldBack", "", Operation::kWriterCheck,
                 {"z\x1a"}, "z"},
        Appended{"ACtrlZWithMoreAfterItStays", "", Operation::kWriterCheck,
                 {"z\x1a", "more\r\n"}, "z\x1amore\r\n"}),
    [](const testing::TestParamInfo<Appended>& info) {
      return std::string(info.param.what);
    });

TEST(ReplaceLogTest, AReadOnlyLogIsKept) {
  memory::Reset();
  std::string kept;
  const std::string log = MakeLog(&kept);
  memory::PutFile("MAX.LOG", log, /*read_only=*/true);
  EXPECT_EQ(kCannotUpdate, LastLine(RunTrim()));
  EXPECT_EQ(log, memory::FileBytes("MAX.LOG"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), memory::Names());
  memory::Reset();
}

// A read that fails anywhere in the run, while the log is counted too,
// leaves the log whole: a count cut short by a failure may still have found
// more days than kept, but it never decides which lines a trimmed log
// keeps.
TEST(ReplaceLogTest, AFailedReadAnywhereLeavesTheLogWhole) {
  std::string kept;
  const std::string log = MakeLog(&kept);
  memory::Reset();
  memory::PutFile("MAX.LOG", log);
  RunTrim();
  const int reads = memory::Calls(Operation::kRead);
  ASSERT_GT(reads, 5);
  int kept_whole = 0;
  for (int nth = 1; nth <= reads; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(reads) + " fails");
    memory::Reset();
    memory::PutFile("MAX.LOG", log);
    memory::FailAt(Operation::kRead, nth, kDeviceIoError);
    const std::string last = LastLine(RunTrim());
    const std::string now = memory::FileBytes("MAX.LOG");
    EXPECT_NE(kReduced, last);
    EXPECT_TRUE(now == log) << "the log now has " << now.size() << " bytes of " << log.size()
                            << ", the kept days " << kept.size();
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), memory::Names());
    if (last == kCannotUpdate) ++kept_whole;
    if (HasFailure()) break;
  }
  // Some failures came late enough in the count for it to have found more
  // days than kept, and the run went on to the replacement.
  EXPECT_GT(kept_whole, 0);
  memory::Reset();
}

// The log's name no longer denotes the file that was counted: another
// program moved the log away (and may have put a copy of it in its place)
// between the count and the swap. Nothing of the run's is put at the log's
// name, the moved log and the new one stay as they are, and no temporary
// file is left.
struct Moved {
  const char* what;
  Operation when;  // the moment it is moved: its first call
  bool new_log;    // a new log is started at its name
  std::string message;
};

class MovedLogTest : public testing::TestWithParam<Moved> {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

TEST_P(MovedLogTest, GetsNoStandIn) {
  const Moved& c = GetParam();
  std::string kept;
  const std::string log = MakeLog(&kept);
  memory::PutFile("MAX.LOG", log);
  // The new log is a copy of the old one: nothing but its being another
  // file tells it apart.
  const std::string& fresh = log;
  memory::MoveAt(c.when, 1, "MAX.LOG", "MAX.OLD",
                 c.new_log ? std::optional<std::string>(fresh) : std::nullopt);
  const std::string output = RunTrim();
  EXPECT_TRUE(output.ends_with(c.message + "\r\n")) << output.substr(output.size() - 200);
  EXPECT_TRUE(memory::FileBytes("MAX.OLD") == log);
  if (c.new_log) {
    EXPECT_TRUE(memory::FileBytes("MAX.LOG") == fresh);
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG", "MAX.OLD"}), memory::Names());
  } else {
    EXPECT_EQ((std::vector<std::string>{"MAX.OLD"}), memory::Names());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MovedLogTest,
    testing::Values(
        // After the count, before the trimming pass opens the log again.
        Moved{"AwayBeforeTheTrimmingPass", Operation::kCreateTemp, false, "Cannot open MAX.LOG"},
        Moved{"ReplacedBeforeTheTrimmingPass", Operation::kCreateTemp, true, kCannotUpdate},
        // After the trimming pass, before the last copy of appended entries.
        Moved{"AwayBeforeTheLastCopy", Operation::kWriterCheck, false, kCannotUpdate},
        Moved{"ReplacedBeforeTheLastCopy", Operation::kWriterCheck, true, kCannotUpdate},
        // While the temporary file is completed, its owner and mode set.
        Moved{"AwayWhileTheTemporaryFileIsCompleted", Operation::kAdoptOwner, false,
              kCannotUpdate},
        Moved{"ReplacedWhileTheTemporaryFileIsCompleted", Operation::kAdoptOwner, true,
              kCannotUpdate}),
    [](const testing::TestParamInfo<Moved>& info) { return std::string(info.param.what); });

// The log is moved away before the trimming pass reads it, another file
// read in its place, and the log moved back before the swap: the name
// denotes the counted file again, but the kept lines came from the other
// one. The log stays as it was.
TEST(ReplaceLogTest, ALogMovedAwayAndBackBetweenThePassesIsKept) {
  memory::Reset();
  std::string kept;
  const std::string log = MakeLog(&kept);
  std::string other = log;
  std::replace(other.begin(), other.end(), 'x', 'y');
  memory::PutFile("MAX.LOG", log);
  memory::MoveAt(Operation::kCreateTemp, 1, "MAX.LOG", "MAX.OLD", other);
  memory::MoveAt(Operation::kWriterCheck, 1, "MAX.OLD", "MAX.LOG");
  EXPECT_EQ(kCannotUpdate, LastLine(RunTrim()));
  EXPECT_TRUE(memory::FileBytes("MAX.LOG") == log);
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), memory::Names());
  memory::Reset();
}

// A host that cannot tell a log's holes reads every zero byte of one. A log
// that grows further than a run follows while it is trimmed (before the
// trimming pass, or while the temporary file is completed) is kept as it
// is; one that grows less is trimmed, its growth kept.
TEST(GrowthLimitTest, ALogGrownBeyondAllReasonIsKept) {
  std::string kept;
  const std::string log = MakeLog(&kept);
  const int64_t limit = GrowthLimit(static_cast<int64_t>(log.size()));
  const size_t too_much = static_cast<size_t>(limit) - log.size() + 1;
  const struct {
    const char* when;
    Operation operation;
    size_t grown;
    bool trimmed;
  } cases[] = {
      {"before the trimming pass", Operation::kCreateTemp, too_much, false},
      {"while the temporary file is completed", Operation::kAdoptOwner, too_much, false},
      {"a little, as a board does", Operation::kAdoptOwner, 4096, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    memory::Reset();
    memory::PutFile("MAX.LOG", log);
    const std::string grown(c.grown, '\0');
    memory::AppendAt(c.operation, 1, "MAX.LOG", grown);
    EXPECT_EQ(c.trimmed ? kReduced : kCannotUpdate, LastLine(RunTrim()));
    const std::string now = memory::FileBytes("MAX.LOG");
    if (c.trimmed) {
      EXPECT_TRUE(now == kept + grown);
    } else {
      EXPECT_TRUE(now == log + grown);
    }
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, memory::Names());
  }
  memory::Reset();
}

}  // namespace
}  // namespace velkor
