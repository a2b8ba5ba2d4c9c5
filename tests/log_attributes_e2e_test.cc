// End-to-end: the trimmed log keeps everything that decides who may use it:
// its access ACL (and with it the mask that the mode's group bits show), its
// extended attributes and its inode flags, compared with getfacl, getfattr
// and lsattr before and after; and a board user named in the ACL can still
// write it while the group it shuts out still cannot read it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

const char kReduced[] = "Log succesfully reduced!\r\n";
const char kCannotUpdate[] = "Cannot update log while it is open!\r\n";

// Users and groups that no file of the machine belongs to: a second board
// node, a member of the log's group, and someone in a directory's default
// ACL.
constexpr uid_t kNode2 = 4321;
constexpr gid_t kLogGroup = 4325;
constexpr uid_t kGroupMember = 4326;
constexpr uid_t kDefaultUser = 4327;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

/// The standard output of a shell command, and whether it exited with 0.
bool Output(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  return pclose(pipe) == 0;
}

bool Runs(const std::string& command) {
  std::string ignored;
  return Output(command, &ignored);
}

/// What getfacl, getfattr and lsattr tell of `path`, and its mode bits.
std::string Access(const std::string& path, bool with_flags) {
  std::string all;
  std::string part;
  Output("getfacl -n " + Quoted(path), &part);
  all += part;
  Output("getfattr -d -m - -e hex " + Quoted(path), &part);
  all += part;
  if (with_flags) {
    Output("lsattr " + Quoted(path), &part);
    all += part;
  }
  struct stat info;
  if (stat(path.c_str(), &info) == 0) all += "mode " + std::to_string(info.st_mode & 07777);
  return all;
}

/// Whether user `uid` (group `gid`, no others) may open `path` with `flags`.
bool MayOpen(uid_t uid, gid_t gid, const std::string& path, int flags) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(open(path.c_str(), flags) >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveTools() { return Runs("command -v getfacl setfacl getfattr setfattr"); }

TEST(LogAttributesTest, TheTrimmedLogKeepsItsAclAttributesAndFlags) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: ACLs, extended attributes, flags";
  if (!HaveTools()) GTEST_SKIP() << "needs getfacl, setfacl, getfattr, setfattr (acl, attr)";
  const bool root = geteuid() == 0;
  const std::string me = std::to_string(geteuid());
  struct Layout {
    const char* what;
    std::string on_log;  // commands on the log, LOG in them standing for it
    std::string on_dir;  // commands on its directory, DIR for it
    bool needs_root;
  } layouts[] = {
      {"an ACL with a mask, named users and groups",
       "setfacl -m u:" + std::to_string(kNode2) + ":rw-,u:" + me + ":r--,g::---,g:" +
           std::to_string(kLogGroup) + ":r--,m::rw- LOG",
       "", false},
      {"a narrow mask", "setfacl -m u:" + std::to_string(kNode2) + ":rw-,m::r-- LOG", "", false},
      {"no ACL, in a directory with a default ACL", "",
       "setfacl -d -m u:" + std::to_string(kDefaultUser) + ":rwx,m::rwx DIR", false},
      {"an ACL, in a directory with a default ACL",
       "setfacl -m u:" + std::to_string(kNode2) + ":rw- LOG",
       "setfacl -d -m u:" + std::to_string(kDefaultUser) + ":rwx DIR", false},
      {"user attributes", "setfattr -n user.board -v node1 LOG && setfattr -n user.empty LOG",
       "", false},
      {"trusted and security attributes",
       "setfattr -n trusted.velkor -v kept LOG && setfattr -n security.velkor -v kept LOG", "",
       true},
      {"inode flags", "chattr +d +A LOG", "", false},
      {"everything at once",
       "setfacl -m u:" + std::to_string(kNode2) + ":rw-,g::--- LOG && setfattr -n user.board -v "
       "node1 LOG && chattr +d LOG",
       "setfacl -d -m u:" + std::to_string(kDefaultUser) + ":r-- DIR", false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    if (layout.needs_root && !root) continue;
    ScratchDir dir;
    const std::string log = dir / "MAX.LOG";
    WriteFile(log, DaysLog(4, 1));
    ASSERT_EQ(0, chmod(log.c_str(), 0640));
    auto with = [&](std::string command) {
      auto put = [&](const std::string& word, const std::string& path) {
        for (size_t at = 0; (at = command.find(word, at)) != std::string::npos;) {
          command.replace(at, word.size(), Quoted(path));
          at += path.size() + 2;
        }
      };
      put("LOG", log);
      put("DIR", dir.path());
      return command;
    };
    if (!layout.on_dir.empty() && !Runs(with(layout.on_dir))) {
      ADD_FAILURE() << "the scratch file system takes no default ACL: " << with(layout.on_dir);
      continue;
    }
    if (!layout.on_log.empty() && !Runs(with(layout.on_log))) {
      // Not every file system has every flag or attribute namespace.
      std::cout << "[ SKIPPED  ] " << layout.what << ": " << with(layout.on_log)
                << " fails on this file system\n";
      continue;
    }
    const bool flags = Runs("lsattr " + Quoted(log));
    const std::string before = Access(log, flags);
    RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
    EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
    EXPECT_EQ(before, Access(log, flags));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

// The board's second node, named in the ACL, goes on writing the trimmed
// log; members of the log's group, whom the ACL shuts out, still may not
// read it.
TEST(LogAttributesTest, AccessThroughTheAclIsTheSameAfterATrim) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: ACLs";
  if (!HaveTools()) GTEST_SKIP() << "needs getfacl, setfacl, getfattr, setfattr (acl, attr)";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the board's users";
  ScratchDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const std::string log = dir / "MAX.LOG";
  WriteFile(log, DaysLog(4, 1));
  ASSERT_EQ(0, chown(log.c_str(), 0, kLogGroup));
  ASSERT_EQ(0, chmod(log.c_str(), 0640));
  ASSERT_TRUE(Runs("setfacl -m u:" + std::to_string(kNode2) + ":rw-,g::--- " + Quoted(log)));
  ASSERT_TRUE(MayOpen(kNode2, kNode2, log, O_WRONLY | O_APPEND));
  ASSERT_FALSE(MayOpen(kGroupMember, kLogGroup, log, O_RDONLY));
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_TRUE(MayOpen(kNode2, kNode2, log, O_WRONLY | O_APPEND));
  EXPECT_FALSE(MayOpen(kGroupMember, kLogGroup, log, O_RDONLY));
  EXPECT_FALSE(MayOpen(kGroupMember, kLogGroup, log, O_WRONLY));
}

// File capabilities on a log cannot be kept: any write to the new log takes
// them away. The log is left as it was, and so is everything about it.
TEST(LogAttributesTest, WhatCannotBeGivenExactlyLeavesTheLog) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: file capabilities";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set file capabilities";
  if (!HaveTools() || !Runs("command -v setcap"))
    GTEST_SKIP() << "needs setcap (libcap2-bin), getfacl and getfattr";
  ScratchDir dir;
  const std::string log = dir / "MAX.LOG";
  const std::string content = DaysLog(4, 1);
  WriteFile(log, content);
  if (!Runs("setcap cap_net_raw+ep " + Quoted(log)))
    GTEST_SKIP() << "the scratch file system takes no file capabilities";
  const std::string before = Access(log, false);
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kCannotUpdate)) << run.output;
  EXPECT_EQ(content, ReadFile(log));
  EXPECT_EQ(before, Access(log, false));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

}  // namespace
}  // namespace velkor::test_support
