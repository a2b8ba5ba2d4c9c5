// A board that opens the log after the run's last look for writers, at the
// moment the temporary file takes the log's mode, and goes on writing to
// the old log after the swap: the run (in this process, on this host) must
// keep every entry, in the log or in MAX.LOG.held, and never report success
// with one lost. The moments are chosen through the host's table of system
// calls, so nothing here depends on how fast anything runs.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/program.h"
#include "console/console.h"
#include "console/discard_backend.h"
#include "errors/error_trap.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/posix/syscalls.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace velkor::test_support {
namespace {

namespace posix = host::posix;

constexpr mode_t kLogMode = 0640;

// An entry of the log's last caller day (the fourth).
std::string LateEntry(int n) { return StampedLine(4, "late entry " + std::to_string(n)) + "\r\n"; }

/// A board: a child process named "board" that opens `path` for appending
/// and writes the next late entry each time it is told to, until it is let
/// go. Each write is done when Write returns.
class Board {
 public:
  explicit Board(const std::string& path) {
    int to_child[2];
    int to_parent[2];
    if (pipe(to_child) != 0 || pipe(to_parent) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing of the run's: only its own pipes.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != to_child[0] && fd != to_parent[1]) close(fd);
      prctl(PR_SET_NAME, "board");
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      char reply = fd >= 0 ? 'y' : 'n';
      int n = 0;
      char order = 0;
      while (write(to_parent[1], &reply, 1) == 1 && read(to_child[0], &order, 1) == 1 &&
             order == 'w') {
        const std::string entry = LateEntry(++n);
        reply = write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size())
                    ? 'y'
                    : 'n';
      }
      _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);
    orders_ = to_child[1];
    replies_ = to_parent[0];
    opened_ = Reply();
  }
  ~Board() { LetGo(); }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  bool opened() const { return opened_; }
  pid_t pid() const { return pid_; }
  int written() const { return written_; }

  void Write() {
    const char order = 'w';
    if (orders_ >= 0 && write(orders_, &order, 1) == 1 && Reply()) ++written_;
  }
  void LetGo() {
    if (orders_ < 0) return;
    close(orders_);
    close(replies_);
    orders_ = replies_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  bool Reply() {
    char reply = 0;
    return read(replies_, &reply, 1) == 1 && reply == 'y';
  }
  pid_t pid_ = -1;
  int orders_ = -1;
  int replies_ = -1;
  bool opened_ = false;
  int written_ = 0;
};

// What the hooks below act on (they are plain functions: the table holds
// no captures).
std::string g_log_path;
std::unique_ptr<Board> g_board;
bool g_swapped = false;
int g_pauses = 0;
int g_let_go_after = -1;  // pauses after the swap; -1: never

int OpensTheBoardAtTheModesChange(int fd, mode_t mode) {
  if (mode == kLogMode && !g_board) g_board = std::make_unique<Board>(g_log_path);
  return posix::RealSyscalls().fchmod(fd, mode);
}

int WritesRightAfterTheSwap(int old_dir, const char* old_path, int new_dir, const char* new_path,
                            unsigned flags) {
  const int result = posix::RealSyscalls().renameat2(old_dir, old_path, new_dir, new_path, flags);
  if (result == 0 && (flags & RENAME_EXCHANGE) != 0 && g_board && !g_swapped) {
    g_swapped = true;
    g_board->Write();
  }
  return result;
}

// Every tenth pause after the swap the board writes; after g_let_go_after
// pauses it lets go.
int WritesWhileTheRunWaits(const struct timespec* wait, struct timespec* rest) {
  if (g_swapped && g_board) {
    ++g_pauses;
    if (g_pauses == g_let_go_after) g_board->LetGo();
    else if (g_pauses % 10 == 0) g_board->Write();
  }
  return posix::RealSyscalls().nanosleep(wait, rest);
}

/// One run over `log_name` keeping 2 days, with options.
LogReport Trim(const std::string& log_name, int wait_seconds) {
  ErrorTrap trap(host::HostFailureCause);
  DiscardBackend backend;
  Console console(trap, backend);
  FlowSettings settings;
  settings.with_options = true;
  settings.wait_seconds = wait_seconds;
  LogReport report = TrimOneLog(log_name, 2, trap, console, settings);
  host::CloseAllFiles();
  return report;
}

std::string Entries(int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) text += LateEntry(n);
  return text;
}

class LateWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: the host in this process";
    // A lease that a board breaks is announced with SIGIO, as the program
    // itself takes it.
    signal(SIGIO, SIG_IGN);
    host::TakeNamesAsGiven();
    WriteFile(dir_ / "MAX.LOG", DaysLog(4, 3, DayLineEnds::kCrLf, 2, &kept_));
    ASSERT_EQ(0, chmod((dir_ / "MAX.LOG").c_str(), kLogMode));
    g_log_path = dir_ / "MAX.LOG";
    g_swapped = false;
    g_pauses = 0;
    posix::Syscalls().fchmod = OpensTheBoardAtTheModesChange;
    posix::Syscalls().renameat2 = WritesRightAfterTheSwap;
    posix::Syscalls().nanosleep = WritesWhileTheRunWaits;
  }
  void TearDown() override { g_board.reset(); }

  posix::SyscallOverride restore_;
  ScratchDir dir_;
  std::string kept_;
};

// The board lets go well within the bound: every entry it wrote is in the
// new log, in order, after the kept lines, and nothing else is left.
TEST_F(LateWriterTest, AWriterThatLetsGoWithinTheBoundLosesNothing) {
  // Sixty more entries, over some 600 looks of the run: at the follow's
  // pace, about three seconds.
  g_let_go_after = 605;
  const LogReport report = Trim(dir_ / "MAX.LOG", 30);
  ASSERT_TRUE(g_board && g_board->opened());
  EXPECT_EQ(61, g_board->written());
  EXPECT_EQ(Outcome::kTrimmed, report.outcome);
  EXPECT_EQ(kept_ + Entries(1, 61), ReadFile(dir_ / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir_.Names());
}

// The board outlasts a bound of a second: the run fails and says where the
// old log is and who holds it; the log has the kept lines and what was
// copied, MAX.LOG.held the whole old log. The next run, the board gone,
// copies what came later to the log's end, once, and removes MAX.LOG.held.
TEST_F(LateWriterTest, AWriterThatNeverLetsGoLeavesTheHeldFileForTheNextRun) {
  g_let_go_after = -1;
  const LogReport report = Trim(dir_ / "MAX.LOG", 1);
  ASSERT_TRUE(g_board && g_board->opened());
  EXPECT_EQ(Outcome::kFailed, report.outcome);
  EXPECT_EQ(FailedStep::kOldLogHeld, report.failed);
  const std::string line = FailureLine(dir_ / "MAX.LOG", report);
  EXPECT_NE(std::string::npos, line.find("left as " + (dir_ / "MAX.LOG.held"))) << line;
  EXPECT_NE(std::string::npos,
            line.find("PID " + std::to_string(g_board->pid()) + " (board)"))
      << line;
  const int written = g_board->written();
  ASSERT_GT(written, 1);
  EXPECT_EQ(kept_ + Entries(1, written), ReadFile(dir_ / "MAX.LOG"));
  const std::string held = ReadFile(dir_ / "MAX.LOG.held");
  ASSERT_GE(held.size(), Entries(1, written).size());
  EXPECT_EQ(Entries(1, written), held.substr(held.size() - Entries(1, written).size()));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG", "MAX.LOG.held"}), dir_.Names());

  // It writes twice more after the run, then lets go.
  g_swapped = false;
  g_board->Write();
  g_board->Write();
  g_board->LetGo();
  const LogReport next = Trim(dir_ / "MAX.LOG", 30);
  EXPECT_EQ(Outcome::kNothingToTrim, next.outcome);
  EXPECT_EQ(kept_ + Entries(1, written + 2), ReadFile(dir_ / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir_.Names());
}

// A board that opens the new log while the old one is still followed waits
// until what reached the old log by then is in the new one: its entry comes
// after those, and every entry is there once.
pid_t g_new_board = -1;

int OpensTheNewLogMeanwhile(const struct timespec* wait, struct timespec* rest) {
  if (g_swapped && g_board && g_pauses + 1 == 20 && g_new_board < 0) {
    g_board->Write();  // the third entry, before the new log is opened
    g_new_board = fork();
    if (g_new_board == 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      const int fd = open(g_log_path.c_str(), O_WRONLY | O_APPEND);
      const std::string entry = StampedLine(4, "to the new log") + "\r\n";
      _exit(fd >= 0 && write(fd, entry.data(), entry.size()) ==
                           static_cast<ssize_t>(entry.size())
                ? 0
                : 1);
    }
    ++g_pauses;
    return posix::RealSyscalls().nanosleep(wait, rest);
  }
  return WritesWhileTheRunWaits(wait, rest);
}

TEST_F(LateWriterTest, ANewLogOpenedMeanwhileGetsItsEntryAfterTheOldLogs) {
  g_let_go_after = 55;
  g_new_board = -1;
  posix::Syscalls().nanosleep = OpensTheNewLogMeanwhile;
  const LogReport report = Trim(dir_ / "MAX.LOG", 30);
  ASSERT_TRUE(g_board && g_board->opened());
  ASSERT_GT(g_new_board, 0);
  int status = -1;
  ASSERT_EQ(g_new_board, waitpid(g_new_board, &status, 0));
  EXPECT_EQ(0, status);
  EXPECT_EQ(Outcome::kTrimmed, report.outcome);
  const int written = g_board->written();
  ASSERT_EQ(6, written);  // at the swap, at looks 10 and 20, 30, 40, 50
  const std::string log = ReadFile(dir_ / "MAX.LOG");
  const std::string new_entry = StampedLine(4, "to the new log") + "\r\n";
  // The first three entries, then the new log's; the later ones of the old
  // log come as they are copied, before or after it.
  EXPECT_EQ(kept_ + Entries(1, 3), log.substr(0, kept_.size() + Entries(1, 3).size()));
  std::string rest = log.substr(kept_.size() + Entries(1, 3).size());
  const size_t at = rest.find(new_entry);
  ASSERT_NE(std::string::npos, at) << rest;
  rest.erase(at, new_entry.size());
  EXPECT_EQ(Entries(4, written), rest);
}

// Where names cannot be exchanged, the old log keeps a second name at
// MAX.LOG.held from right before the rename over it: followed and removed
// as after an exchange, or kept for the next run.
int CannotExchange(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

int WritesRightAfterTheRename(int old_dir, const char* old_path, int new_dir,
                              const char* new_path) {
  const int result = posix::RealSyscalls().renameat(old_dir, old_path, new_dir, new_path);
  if (result == 0 && g_board && !g_swapped) {
    g_swapped = true;
    g_board->Write();
  }
  return result;
}

TEST_F(LateWriterTest, WhereNamesCannotBeExchangedASecondNameKeepsTheOldLog) {
  posix::Syscalls().renameat2 = CannotExchange;
  posix::Syscalls().renameat = WritesRightAfterTheRename;
  for (const int wait : {30, 0}) {
    SCOPED_TRACE(wait);
    WriteFile(dir_ / "MAX.LOG", DaysLog(4, 3, DayLineEnds::kCrLf, 2, &kept_));
    ASSERT_EQ(0, chmod((dir_ / "MAX.LOG").c_str(), kLogMode));
    g_board.reset();
    g_swapped = false;
    g_pauses = 0;
    g_let_go_after = 25;
    const LogReport report = Trim(dir_ / "MAX.LOG", wait);
    ASSERT_TRUE(g_board && g_board->opened());
    const int written = g_board->written();
    if (wait > 0) {
      EXPECT_EQ(Outcome::kTrimmed, report.outcome);
      EXPECT_EQ(3, written);
    } else {
      EXPECT_EQ(FailedStep::kOldLogHeld, report.failed);
      EXPECT_EQ(1, written);
      EXPECT_EQ(DaysLog(4, 3) + Entries(1, 1), ReadFile(dir_ / "MAX.LOG.held"));
      g_board->LetGo();
      EXPECT_EQ(Outcome::kNothingToTrim, Trim(dir_ / "MAX.LOG", 30).outcome);
    }
    EXPECT_EQ(kept_ + Entries(1, written), ReadFile(dir_ / "MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir_.Names());
  }
}

// Each call of the follow, the swap and the removal of the held name fails
// in turn (the nth call of its kind after the swap, one run each) while the
// board writes on: whatever the run then says, every entry is in the log or
// in MAX.LOG.held, and the next run, the board gone, leaves the log with
// each of them once, in order, and nothing else beside it.
enum class Kind { kFcntl, kFstat, kFstatat, kFsetxattr, kRead, kWrite, kUnlinkat, kFsync };

Kind g_failing = Kind::kFcntl;
int g_fail_at = 0;  // the nth call of g_failing after the swap; 0: none
int g_calls = 0;

bool FailsNow(Kind kind) {
  if (!g_swapped || kind != g_failing || g_fail_at == 0) return false;
  if (++g_calls != g_fail_at) return false;
  errno = EIO;
  return true;
}

int FailingFcntl(int fd, int command, long argument) {
  return FailsNow(Kind::kFcntl) ? -1 : posix::RealSyscalls().fcntl(fd, command, argument);
}
int FailingFstat(int fd, struct stat* info) {
  return FailsNow(Kind::kFstat) ? -1 : posix::RealSyscalls().fstat(fd, info);
}
int FailingFstatat(int dir, const char* path, struct stat* info, int flags) {
  return FailsNow(Kind::kFstatat) ? -1 : posix::RealSyscalls().fstatat(dir, path, info, flags);
}
int FailingFsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return FailsNow(Kind::kFsetxattr) ? -1
                                    : posix::RealSyscalls().fsetxattr(fd, name, value, size, flags);
}
ssize_t FailingRead(int fd, void* buffer, size_t count) {
  return FailsNow(Kind::kRead) ? -1 : posix::RealSyscalls().read(fd, buffer, count);
}
ssize_t FailingWrite(int fd, const void* data, size_t count) {
  return FailsNow(Kind::kWrite) ? -1 : posix::RealSyscalls().write(fd, data, count);
}
int FailingUnlinkat(int dir, const char* path, int flags) {
  return FailsNow(Kind::kUnlinkat) ? -1 : posix::RealSyscalls().unlinkat(dir, path, flags);
}
int FailingFsync(int fd) { return FailsNow(Kind::kFsync) ? -1 : posix::RealSyscalls().fsync(fd); }

struct FollowFault {
  const char* what;
  Kind kind;
  int wait;  // 30: the board lets go within it; 0: it outlasts it
};

class LateWriterFaultTest : public testing::TestWithParam<FollowFault> {
 protected:
  void SetUp() override {
    if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: the host in this process";
    signal(SIGIO, SIG_IGN);
    host::TakeNamesAsGiven();
    log_ = DaysLog(4, 3, DayLineEnds::kCrLf, 2, &kept_);
  }

  /// One run with the nth call failing; false once the run made fewer.
  bool RunFailingAt(int nth) {
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log_);
    EXPECT_EQ(0, chmod((dir / "MAX.LOG").c_str(), kLogMode));
    g_log_path = dir / "MAX.LOG";
    g_swapped = false;
    g_pauses = 0;
    g_calls = 0;
    g_failing = GetParam().kind;
    g_fail_at = nth;
    g_let_go_after = GetParam().wait > 0 ? 25 : -1;
    LogReport report;
    {
      posix::SyscallOverride restore;
      posix::Syscalls().fchmod = OpensTheBoardAtTheModesChange;
      posix::Syscalls().renameat2 = WritesRightAfterTheSwap;
      posix::Syscalls().nanosleep = WritesWhileTheRunWaits;
      posix::Syscalls().fcntl = FailingFcntl;
      posix::Syscalls().fstat = FailingFstat;
      posix::Syscalls().fstatat = FailingFstatat;
      posix::Syscalls().fsetxattr = FailingFsetxattr;
      posix::Syscalls().read = FailingRead;
      posix::Syscalls().write = FailingWrite;
      posix::Syscalls().unlinkat = FailingUnlinkat;
      posix::Syscalls().fsync = FailingFsync;
      report = Trim(dir / "MAX.LOG", GetParam().wait);
    }
    const bool reached = g_calls >= nth;
    const std::string at = std::string(GetParam().what) + " at " + std::to_string(nth);
    EXPECT_TRUE(g_board && g_board->opened()) << at;
    if (!g_board) return false;
    const int written = g_board->written();
    const std::string entries = Entries(1, written);
    const std::string log = ReadFile(dir / "MAX.LOG");
    const bool held = FileExists(dir / "MAX.LOG.held");
    if (report.outcome == Outcome::kTrimmed) {
      EXPECT_EQ(kept_ + entries, log) << at;
      EXPECT_FALSE(held) << at;
    } else if (report.failed == FailedStep::kNotReplaced) {
      // The swap could not be checked and was undone: the old log is back.
      EXPECT_EQ(log_ + entries, log) << at;
      EXPECT_FALSE(held) << at;
    } else {
      EXPECT_EQ(FailedStep::kOldLogHeld, report.failed) << at;
      EXPECT_TRUE(held) << at;
      if (!held) return false;
      EXPECT_EQ(log_ + entries, ReadFile(dir / "MAX.LOG.held")) << at;
      EXPECT_EQ(kept_, log.substr(0, kept_.size())) << at;
    }
    // The next run, the board gone.
    g_board->LetGo();
    g_board.reset();
    g_fail_at = 0;
    const LogReport next = Trim(dir / "MAX.LOG", 30);
    // It trims what the failed swap left untrimmed, or finds nothing to
    // trim; or it leaves a held file alone.
    const bool done = next.outcome == Outcome::kNothingToTrim || next.outcome == Outcome::kTrimmed;
    EXPECT_TRUE(done || next.failed == FailedStep::kHeldLeft) << at;
    if (done) {
      EXPECT_EQ(kept_ + entries, ReadFile(dir / "MAX.LOG")) << at;
      EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names()) << at;
    } else {
      // A held file whose record could not be kept up to date is left
      // alone, whole: nothing lost, nothing doubled.
      EXPECT_EQ(log_ + entries, ReadFile(dir / "MAX.LOG.held")) << at;
    }
    return reached;
  }

  std::string log_;
  std::string kept_;
};

TEST_P(LateWriterFaultTest, NothingIsLostWhicheverCallFails) {
  int nth = 1;
  while (RunFailingAt(nth) && nth < 40 && !HasFailure()) ++nth;
  EXPECT_GT(nth, 1) << "no such call after the swap";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateWriterFaultTest,
    testing::Values(FollowFault{"Fcntl", Kind::kFcntl, 30}, FollowFault{"Fstat", Kind::kFstat, 30},
                    FollowFault{"Fstatat", Kind::kFstatat, 30},
                    FollowFault{"Fsetxattr", Kind::kFsetxattr, 30},
                    FollowFault{"Read", Kind::kRead, 30}, FollowFault{"Write", Kind::kWrite, 30},
                    FollowFault{"Unlinkat", Kind::kUnlinkat, 30},
                    FollowFault{"Fsync", Kind::kFsync, 30},
                    FollowFault{"FcntlHeld", Kind::kFcntl, 0},
                    FollowFault{"FsetxattrHeld", Kind::kFsetxattr, 0},
                    FollowFault{"ReadHeld", Kind::kRead, 0},
                    FollowFault{"WriteHeld", Kind::kWrite, 0}),
    [](const testing::TestParamInfo<FollowFault>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velkor::test_support
