// A file at MAX.LOG.held that the program cannot take for the old log an
// earlier run left (or that a writer still holds) is left as it is, and the
// log is not trimmed: a second held file could not be made beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/processes_for_tests.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

constexpr char kLeft[] =
    "velkor: MAX.LOG: not trimmed, left as it was: MAX.LOG.held that an earlier run left "
    "cannot be copied back: it ";

struct HeldCase {
  const char* what;
  bool needs_root;
  /// Puts something at MAX.LOG.held in `dir`; false when this host cannot.
  std::function<bool(const ScratchDir& dir)> plant;
  std::string why;  // the end of the failure line
};

bool PlainFile(const ScratchDir& dir) {
  WriteFile(dir / "MAX.LOG.held", "old entries\r\n");
  return true;
}

std::string RecordFor(const std::string& path, int64_t copied) {
  struct stat info {};
  stat(path.c_str(), &info);
  return std::to_string(copied) + " " + std::to_string(info.st_dev) + " " +
         std::to_string(info.st_ino) + " 0";
}

bool SetRecord(const std::string& path, const std::string& record) {
  return setxattr(path.c_str(), "user.velkor.copied", record.data(), record.size(), 0) == 0;
}

class HeldFileTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldFileTest, IsLeftAndTheLogKept) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: no held file on Windows";
  const HeldCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root";
  ScratchDir dir;
  const std::string log = DaysLog(4, 3);
  WriteFile(dir / "MAX.LOG", log);
  if (!c.plant(dir)) GTEST_SKIP() << "this file system cannot hold the case";
  struct stat before {};
  ASSERT_EQ(0, lstat((dir / "MAX.LOG.held").c_str(), &before));
  const std::vector<std::string> names = dir.Names();

  const Streams run = RunVelkorBoth(dir.path(), {"-q", "2", "MAX.LOG"});
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(std::string(kLeft) + c.why + "\n", run.err);
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  struct stat after {};
  ASSERT_EQ(0, lstat((dir / "MAX.LOG.held").c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(names, dir.Names());

  // Without options: the flow's own message, and the same files.
  const RunResult plain = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  EXPECT_EQ(0, plain.exit_status);
  EXPECT_NE(std::string::npos, plain.output.find("Cannot update log while it is open!"));
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(names, dir.Names());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldFileTest,
    testing::Values(
        HeldCase{"WithoutARecord", false, PlainFile,
                 "does not record how much of it the log holds"},
        HeldCase{"ARecordOfAnotherLog", false,
                 [](const ScratchDir& dir) {
                   PlainFile(dir);
                   return SetRecord(dir / "MAX.LOG.held", RecordFor(dir / "MAX.LOG.held", 0));
                 },
                 "is not the old file of this log"},
        HeldCase{"ALink", false,
                 [](const ScratchDir& dir) {
                   WriteFile(dir / "other", "other\r\n");
                   return symlink("other", (dir / "MAX.LOG.held").c_str()) == 0;
                 },
                 "is no regular file"},
        HeldCase{"AFileWithAnotherName", false,
                 [](const ScratchDir& dir) {
                   WriteFile(dir / "other", "other\r\n");
                   return link((dir / "other").c_str(), (dir / "MAX.LOG.held").c_str()) == 0;
                 },
                 "is not a file that an earlier run left"},
        HeldCase{"AnotherUsersFile", true,
                 [](const ScratchDir& dir) {
                   PlainFile(dir);
                   return chown((dir / "MAX.LOG.held").c_str(), 65534, 65534) == 0 &&
                          SetRecord(dir / "MAX.LOG.held", RecordFor(dir / "MAX.LOG", 0));
                 },
                 "is not a file that an earlier run left"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.what); });

// A held file that a writer still holds is left alone, whoever it is, even
// with a record of this very log.
TEST(HeldFileTest, OneAWriterStillHoldsIsLeftAndTheLogKept) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: no held file on Windows";
  ScratchDir dir;
  const std::string log = DaysLog(4, 3);
  WriteFile(dir / "MAX.LOG", log);
  PlainFile(dir);
  if (!SetRecord(dir / "MAX.LOG.held", RecordFor(dir / "MAX.LOG", 0)))
    GTEST_SKIP() << "this file system has no user attributes";
  const host::posix::Holder writer(dir / "MAX.LOG.held", O_WRONLY | O_APPEND);
  ASSERT_TRUE(writer.opened());
  const Streams run = RunVelkorBoth(dir.path(), {"-q", "2", "MAX.LOG"});
  EXPECT_EQ(1, run.exit_status);
  EXPECT_NE(std::string::npos, run.err.find(std::string(kLeft) + "is still written to"))
      << run.err;
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ("old entries\r\n", ReadFile(dir / "MAX.LOG.held"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG", "MAX.LOG.held"}), dir.Names());
}

// The held file of an earlier run, its record naming this log: what the log
// lacks of it goes to the log's end, once, and the held file goes; the run
// then trims as it would have.
TEST(HeldFileTest, OneAnEarlierRunLeftIsCopiedBackAndRemoved) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: no held file on Windows";
  ScratchDir dir;
  std::string kept;
  WriteFile(dir / "MAX.LOG", DaysLog(4, 3, DayLineEnds::kCrLf, 2, &kept));
  const std::string copied = StampedLine(4, "copied already") + "\r\n";
  const std::string later = StampedLine(4, "written after the run") + "\r\n";
  WriteFile(dir / "MAX.LOG.held", DaysLog(1, 1) + copied + later);
  if (!SetRecord(dir / "MAX.LOG.held",
                 RecordFor(dir / "MAX.LOG", static_cast<int64_t>(DaysLog(1, 1).size() +
                                                                 copied.size()))))
    GTEST_SKIP() << "this file system has no user attributes";
  const Streams run = RunVelkorBoth(dir.path(), {"-q", "2", "MAX.LOG"});
  EXPECT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ(kept + later, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

}  // namespace
}  // namespace velkor::test_support
