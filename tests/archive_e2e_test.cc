// End-to-end: --archive, on real files: the dropped lines reach the archive
// byte for byte (plain, or gzip as zcat shows it), runs append in order, a
// rerun after a stop adds nothing twice, and a failure or a hostile name
// leaves the log as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

const char kReduced[] = "Log succesfully reduced!\r\n";

// A user and group that no file of the machine belongs to.
constexpr uid_t kNeighbour = 4321;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// Caller day `day` of `lines` entries, each line ended by `end`.
std::string Day(int day, int lines, const std::string& end = "\r\n") {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += StampedLine(day, std::to_string(i) + " of day " + std::to_string(day)) + end;
  return text;
}

/// What a shell command writes on its standard output; `failed` when it
/// cannot be started or does not exit with 0.
std::string CommandOutput(const std::string& command, const std::string& failed) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return failed;
  std::string bytes;
  char buffer[65536];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.append(buffer, got);
  return pclose(pipe) == 0 ? bytes : failed;
}

/// The bytes a gzip file unpacks to, through gzip itself; "<invalid>" when
/// gzip finds fault with it.
std::string Unzipped(const std::string& path) {
  return CommandOutput("gzip -dc '" + path + "'", "<invalid>");
}

bool HaveGzip() { return std::system("gzip --version >/dev/null 2>&1") == 0; }

std::string ArchiveBytes(const std::string& path) {
  return EndsWith(path, ".gz") || EndsWith(path, ".GZ") ? Unzipped(path) : ReadFile(path);
}

class ArchiveTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (StartsWindowsProgram()) GTEST_SKIP() << "no archives on Windows";
    if (EndsWith(GetParam(), ".GZ") && !HaveGzip()) GTEST_SKIP() << "gzip missing";
  }
  std::string Name() const { return GetParam(); }
};

// The log is left as a trim without the archive leaves it, and the archive
// holds exactly the dropped bytes; the next trim adds its own after them.
TEST_P(ArchiveTest, HoldsTheDroppedLinesAndASecondRunAppends) {
  ScratchDir dir, plain;
  const std::string log = Day(1, 3) + Day(2, 4) + Day(3, 2) + Day(4, 5) + "+  5 Dec 1";
  WriteFile(dir / "MAX.LOG", log);
  WriteFile(plain / "MAX.LOG", log);
  RunResult run = RunVelkor(dir.path(), {"--archive", Name(), "2", "MAX.LOG"});
  EXPECT_EQ(0, run.exit_status);
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  ASSERT_EQ(0, RunVelkor(plain.path(), {"2", "MAX.LOG"}).exit_status);
  EXPECT_EQ(ReadFile(plain / "MAX.LOG"), ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(Day(3, 2) + Day(4, 5) + "+  5 Dec 1", ReadFile(dir / "MAX.LOG"));
  EXPECT_TRUE(SameBytes(Day(1, 3) + Day(2, 4), ArchiveBytes(dir / Name())));

  WriteFile(dir / "MAX.LOG", ReadFile(dir / "MAX.LOG") + "0\r\n" + Day(6, 2));
  run = RunVelkor(dir.path(), {"--archive=" + Name(), "2", "MAX.LOG"});
  EXPECT_EQ(0, run.exit_status) << run.output;
  EXPECT_TRUE(SameBytes(Day(1, 3) + Day(2, 4) + Day(3, 2), ArchiveBytes(dir / Name())));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG", Name()}), dir.Names());
}

// The bytes stand in the archive as they stood in the log, before the line
// rule mends anything: LF ends, a lone CR with the byte after it, a Ctrl-Z
// inside a line.
TEST_P(ArchiveTest, KeepsTheDroppedBytesAsTheyStood) {
  ScratchDir dir;
  const std::string dropped = "no stamp yet\n" + Day(1, 2, "\n") + "+  1 Dec 12:00:01 lone\rX" +
                              "+  1 Dec 12:00:02 z\x1a\r\n\r\n" + Day(2, 1, "\n");
  const std::string kept = Day(3, 2) + Day(4, 2, "\n");
  WriteFile(dir / "MAX.LOG", dropped + kept);
  RunResult run = RunVelkor(dir.path(), {"--archive", Name(), "2", "MAX.LOG"});
  EXPECT_EQ(0, run.exit_status) << run.output;
  EXPECT_TRUE(SameBytes(dropped, ArchiveBytes(dir / Name())));
  EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
}

// A run stopped after the archive was synced but before the log was
// replaced leaves the dropped lines in both: the rerun does not add them
// again, whether the log is trimmed by as many days or grew meanwhile.
TEST_P(ArchiveTest, ARerunAfterAStopAddsNothingTwice) {
  ScratchDir dir;
  const std::string old_log = Day(1, 3) + Day(2, 4) + Day(3, 2) + Day(4, 5);
  WriteFile(dir / "MAX.LOG", old_log);
  ASSERT_EQ(0, RunVelkor(dir.path(), {"--archive", Name(), "2", "MAX.LOG"}).exit_status);
  // As if the replacement had not happened.
  WriteFile(dir / "MAX.LOG", old_log);
  ASSERT_EQ(0, RunVelkor(dir.path(), {"--archive", Name(), "2", "MAX.LOG"}).exit_status);
  EXPECT_TRUE(SameBytes(Day(1, 3) + Day(2, 4), ArchiveBytes(dir / Name())));
  // Again, and the board wrote a day meanwhile: one more day is dropped.
  WriteFile(dir / "MAX.LOG", old_log + Day(5, 1));
  ASSERT_EQ(0, RunVelkor(dir.path(), {"--archive", Name(), "2", "MAX.LOG"}).exit_status);
  EXPECT_TRUE(SameBytes(Day(1, 3) + Day(2, 4) + Day(3, 2), ArchiveBytes(dir / Name())));
  EXPECT_EQ(Day(4, 5) + Day(5, 1), ReadFile(dir / "MAX.LOG"));
}

// A killed run may leave the first blocks of the dropped part at a plain
// archive's end, cut inside a line: the rerun adds only the rest, also when
// the cut lies just past a block of its own copy.
TEST(ArchiveRerunTest, APlainArchiveCutInsideALineGetsOnlyTheRest) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "no archives on Windows";
  ScratchDir dir;
  const std::string dropped = Day(1, 9000);
  ASSERT_GT(dropped.size(), 256u * 1024 + 100);
  for (size_t cut : {size_t{100}, size_t{256 * 1024}, size_t{256 * 1024 + 30}}) {
    SCOPED_TRACE(cut);
    WriteFile(dir / "MAX.LOG", dropped + Day(2, 3) + Day(3, 3));
    WriteFile(dir / "old.log", "old\n" + dropped.substr(0, cut));
    ASSERT_EQ(0, RunVelkor(dir.path(), {"--archive", "old.log", "2", "MAX.LOG"}).exit_status);
    EXPECT_TRUE(SameBytes("old\n" + dropped, ReadFile(dir / "old.log")));
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, ArchiveTest, ::testing::Values("old.log", "old.log.GZ"),
                         [](const auto& info) {
                           return std::string(EndsWith(info.param, ".GZ") ? "Gzip" : "Plain");
                         });

TEST(ArchiveNameTest, FieldsAreFilledInAndADryRunShowsTheName) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "no archives on Windows";
  ScratchDir dir;
  const std::string log = Day(1, 2) + Day(2, 2) + Day(3, 2);
  WriteFile(dir / "max.log", log);
  const std::time_t now = std::time(nullptr);
  char year[16];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  const std::string name = std::string("max.log-") + year + "-%";
  RunResult run = RunVelkor(dir.path(), {"-n", "--archive", "%n-%Y-%%", "1", "max.log"});
  EXPECT_EQ(0, run.exit_status);
  EXPECT_TRUE(EndsWith(run.output, "Dry run: the log was not changed.\r\n"
                                   "The dropped lines would be added to >" + name + "<\r\n"))
      << run.output;
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir.Names());
  run = RunVelkor(dir.path(), {"--archive", "%n-%Y-%%", "1", "max.log"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ(Day(1, 2) + Day(2, 2), ReadFile(dir / name));
}

// Several logs in one run: each gets an archive of its own, which %n
// gives; a name that two logs would share is a wrong command line.
TEST(ArchiveNameTest, SeveralLogsNeedOneArchiveEach) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "no archives on Windows";
  ScratchDir dir;
  mkdir((dir / "other").c_str(), 0755);
  const std::string log = Day(1, 2) + Day(2, 2) + Day(3, 2);
  for (const char* name : {"max.log", "binkd.log", "other/max.log"}) WriteFile(dir / name, log);
  for (const auto& args : {std::vector<std::string>{"--archive", "old", "2", "max.log", "binkd.log"},
                           std::vector<std::string>{"--archive", "%n.old", "2", "max.log",
                                                    "other/max.log"}}) {
    RunResult run = RunVelkor(dir.path(), args);
    EXPECT_EQ(2, run.exit_status) << args[1];
    EXPECT_EQ((std::vector<std::string>{"binkd.log", "max.log", "other"}), dir.Names());
    EXPECT_EQ(log, ReadFile(dir / "max.log"));
  }
  RunResult run = RunVelkor(dir.path(), {"--archive", "%n.old", "2", "max.log", "binkd.log"});
  EXPECT_EQ(0, run.exit_status) << run.output;
  EXPECT_EQ(Day(1, 2), ReadFile(dir / "max.log.old"));
  EXPECT_EQ(Day(1, 2), ReadFile(dir / "binkd.log.old"));
  EXPECT_EQ(Day(2, 2) + Day(3, 2), ReadFile(dir / "binkd.log"));
}

TEST(ArchiveOptionTest, WithoutAFileNameIsAWrongCommandLine) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", Day(1, 2) + Day(2, 2));
  for (const auto& args : {std::vector<std::string>{"--archive"},
                           std::vector<std::string>{"--archive="}}) {
    RunResult run = RunVelkor(dir.path(), args);
    EXPECT_EQ(2, run.exit_status);
    EXPECT_EQ("", run.output);
  }
  EXPECT_EQ(Day(1, 2) + Day(2, 2), ReadFile(dir / "MAX.LOG"));
}

// Windows has no archives: the run says so and leaves the log as it was.
TEST(ArchiveOptionTest, OnWindowsTheLogStaysAsItWas) {
  if (!StartsWindowsProgram()) GTEST_SKIP() << "the Windows build only";
  ScratchDir dir;
  const std::string log = Day(1, 2) + Day(2, 2) + Day(3, 2);
  WriteFile(dir / "MAX.LOG", log);
  RunResult run = RunVelkor(dir.path(), {"--archive", "old.log", "2", "MAX.LOG"});
  EXPECT_EQ(1, run.exit_status);
  EXPECT_TRUE(EndsWith(run.output, "Cannot open the archive >old.log<\r\n")) << run.output;
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

/// A run whose archive cannot be had or written: exit 1 with the message
/// `message` and the archive's name, the log as it was, no temporary file.
void ExpectRefused(const ScratchDir& dir, const std::string& archive, const std::string& log,
                   const std::string& message) {
  RunResult run = RunVelkor(dir.path(), {"--archive", archive, "2", "MAX.LOG"});
  EXPECT_EQ(1, run.exit_status) << archive;
  EXPECT_TRUE(EndsWith(run.output, message + " >" + archive + "<\r\n")) << run.output;
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  for (const std::string& name : dir.Names()) EXPECT_FALSE(EndsWith(name, ".tmp")) << name;
}

TEST(ArchiveRefusedTest, WhatCannotBeAnArchiveLeavesTheLogAsItWas) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "no archives on Windows";
  ScratchDir dir;
  const std::string log = Day(1, 2) + Day(2, 2) + Day(3, 2);
  WriteFile(dir / "MAX.LOG", log);
  mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(0, link((dir / "MAX.LOG").c_str(), (dir / "second-name").c_str()));
  // No write bit: kept from writing, by root too.
  WriteFile(dir / "read-only", "old\n");
  ASSERT_EQ(0, chmod((dir / "read-only").c_str(), 0444));
  for (const char* archive : {"folder", "missing/arc.log", "MAX.LOG", "second-name", "read-only"})
    ExpectRefused(dir, archive, log, "Cannot open the archive");
  EXPECT_EQ("old\n", ReadFile(dir / "read-only"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG", "folder", "read-only", "second-name"}),
            dir.Names());
}

// Another user's file is not written, not even by root for that user's log
// unless the log is theirs; a new archive gets the log's owner and mode.
TEST(ArchiveRefusedTest, AnotherUsersFileIsNoArchive) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of others";
  ScratchDir dir;
  const std::string log = Day(1, 2) + Day(2, 2) + Day(3, 2);
  WriteFile(dir / "MAX.LOG", log);
  WriteFile(dir / "theirs.log", "theirs\n");
  ASSERT_EQ(0, chown((dir / "theirs.log").c_str(), kNeighbour, kNeighbour));
  ExpectRefused(dir, "theirs.log", log, "Cannot open the archive");
  EXPECT_EQ("theirs\n", ReadFile(dir / "theirs.log"));

  // The log is theirs: root may add to their archive, and makes a new one
  // theirs, with the log's permission bits.
  ASSERT_EQ(0, chown((dir / "MAX.LOG").c_str(), kNeighbour, kNeighbour));
  ASSERT_EQ(0, chmod((dir / "MAX.LOG").c_str(), 0640));
  RunResult run = RunVelkor(dir.path(), {"--archive", "new.log", "2", "MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  struct stat info;
  ASSERT_EQ(0, stat((dir / "new.log").c_str(), &info));
  EXPECT_EQ(kNeighbour, info.st_uid);
  EXPECT_EQ(kNeighbour, info.st_gid);
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_EQ(Day(1, 2), ReadFile(dir / "new.log"));
}

/// What getfacl tells of `path` (no header), empty when it cannot.
std::string AclOf(const std::string& path) {
  return CommandOutput("getfacl -n --omit-header '" + path + "'", "");
}

// A new archive may be read by whoever may read the log, through its ACL too.
TEST(ArchiveRefusedTest, ANewArchiveGetsTheLogsAcl) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: ACLs";
  if (std::system("command -v setfacl getfacl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs setfacl and getfacl (acl)";
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", Day(1, 2) + Day(2, 2) + Day(3, 2));
  const std::string command = "setfacl -m u:" + std::to_string(kNeighbour) + ":r '" +
                              (dir / "MAX.LOG") + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ACLs on this file system";
  const std::string acl = AclOf(dir / "MAX.LOG");
  ASSERT_NE(std::string::npos, acl.find("user:" + std::to_string(kNeighbour) + ":r--")) << acl;
  RunResult run = RunVelkor(dir.path(), {"--archive", "new.log", "2", "MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ(acl, AclOf(dir / "new.log"));
}

// In a sticky directory that everybody may write, a neighbour's link at the
// archive's name is not followed: it cannot make root write root's file.
TEST(ArchiveRefusedTest, APlantedLinkInASharedDirectoryIsNotFollowed) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: links of other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of others";
  ScratchDir dir, shared, private_dir;
  ASSERT_EQ(0, chmod(shared.path().c_str(), 01777));
  const std::string log = Day(1, 2) + Day(2, 2) + Day(3, 2);
  WriteFile(dir / "MAX.LOG", log);
  WriteFile(private_dir / "secret", "root's own\n");
  const std::string planted = shared / "arc.log";
  ASSERT_EQ(0, symlink((private_dir / "secret").c_str(), planted.c_str()));
  ASSERT_EQ(0, lchown(planted.c_str(), kNeighbour, kNeighbour));
  ExpectRefused(dir, planted, log, "Cannot open the archive");
  EXPECT_EQ("root's own\n", ReadFile(private_dir / "secret"));
  // Root's own link there is followed.
  ASSERT_EQ(0, lchown(planted.c_str(), 0, 0));
  RunResult run = RunVelkor(dir.path(), {"--archive", planted, "2", "MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ("root's own\n" + Day(1, 2), ReadFile(private_dir / "secret"));
}

// An archive on another file system that fills: the log stays as it was
// and the archive holds what it held.
TEST(ArchiveRefusedTest, AFullDiskLeavesTheLogAndTheArchiveAsTheyWere) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: mounts";
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs";
  ScratchDir dir;
  const std::string small = dir / "small";
  mkdir(small.c_str(), 0755);
  if (mount("none", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string log = Day(1, 9000) + Day(2, 10) + Day(3, 10);
  WriteFile(dir / "MAX.LOG", log);
  for (const char* archive : {"small/arc.log", "small/arc.log.gz"}) {
    SCOPED_TRACE(archive);
    WriteFile(dir / archive, "");
    // The gzip one shrinks the lines: fill the disk up to a little room.
    const std::string filler = dir / "small/filler";
    WriteFile(filler, std::string(EndsWith(archive, ".gz") ? 254 * 1024 : 128 * 1024, 'f'));
    ExpectRefused(dir, archive, log, "Cannot write the archive");
    EXPECT_EQ("", ReadFile(dir / archive));
    unlink(filler.c_str());
  }
  umount(small.c_str());
}

}  // namespace
}  // namespace velkor::test_support
