#include "platform/daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/posix/pidfile_posix.h"
#include "platform/posix/processes_for_tests.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/writers_posix.h"

namespace velkor::host::posix {
namespace {

// The signals sent through kill while a test plays a kernel without pidfds.
std::vector<std::pair<pid_t, int>>& Sent() {
  static std::vector<std::pair<pid_t, int>> sent;
  return sent;
}

class HostDaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
    WriteFile(Log(), "");
  }
  void TearDown() override { CloseFile(log_); }

  std::string Log() const { return dir_ / "max.log"; }
  std::string PidFile() const { return dir_ / "daemon.pid"; }

  // Checks the process `pid` as --signal would, through the log's number.
  bool Check(pid_t pid, std::unique_ptr<Daemon>* daemon, std::string* reason) {
    WriteFile(PidFile(), std::to_string(pid) + "\n");
    chmod(PidFile().c_str(), 0644);
    EXPECT_EQ(kNoError, OpenForTests(Log(), OpenKind::kTextRead, &log_));
    DaemonSignal request;
    EXPECT_TRUE(ReadDaemonSignal(PidFile(), &request, reason)) << *reason;
    return CheckDaemon(request, log_, daemon, reason);
  }

  ScratchDir dir_;
  FileNumber log_ = 0;
};

// Where no process can be pinned, the daemon is checked again right before
// the signal: a process that has ended (its PID free for another) gets
// nothing, and kill is never called with a signal for it.
TEST_F(HostDaemonTest, WithoutPidfdsTheChecksAreMadeAgainBeforeTheSignal) {
  DaemonCallOverride restore;
  DaemonCalls().pidfd_open = [](pid_t, unsigned) {
    errno = ENOSYS;
    return -1;
  };
  DaemonCalls().kill = [](pid_t pid, int signal_number) {
    if (signal_number != 0) Sent().emplace_back(pid, signal_number);
    return ::kill(pid, signal_number);
  };
  Sent().clear();
  std::unique_ptr<Daemon> daemon;
  std::string reason;
  pid_t pid = 0;
  {
    Holder writer(Log(), O_WRONLY | O_APPEND);
    ASSERT_TRUE(writer.opened());
    pid = writer.pid();
    ASSERT_TRUE(Check(pid, &daemon, &reason)) << reason;
  }  // the writer ends here
  EXPECT_FALSE(daemon->Tell(&reason));
  EXPECT_EQ("no such process", reason);
  EXPECT_TRUE(Sent().empty());

  // One that is still there and still writes the log gets the signal by its
  // number.
  LogDaemon alive(Log(), dir_ / "alive.pid");
  ASSERT_TRUE(alive.started());
  CloseFile(log_);
  ASSERT_TRUE(Check(alive.pid(), &daemon, &reason)) << reason;
  EXPECT_TRUE(daemon->Tell(&reason)) << reason;
  ASSERT_EQ(1u, Sent().size());
  EXPECT_EQ(std::make_pair(alive.pid(), static_cast<int>(SIGHUP)), Sent()[0]);
}

// At the swap the daemon may be the log's writer; any other writer keeps
// the log, and "cannot tell" is never "nobody".
TEST_F(HostDaemonTest, TheDaemonIsTheOnlyWriterTheLogMayHave) {
  Holder daemon_process(Log(), O_WRONLY | O_APPEND);
  ASSERT_TRUE(daemon_process.opened());
  std::unique_ptr<Daemon> daemon;
  std::string reason;
  ASSERT_TRUE(Check(daemon_process.pid(), &daemon, &reason)) << reason;
  const std::string besides = " besides PID " + std::to_string(daemon_process.pid());
  if (geteuid() != 0) {
    // Other users' descriptors are hidden: nobody else can be ruled out.
    EXPECT_EQ(kPermissionDenied, daemon->CheckNoOtherWriter());
    EXPECT_EQ("cannot tell whether a process" + besides +
                  " holds it open for writing (not run as root)",
              FailureReason(kPermissionDenied));
    return;
  }
  EXPECT_EQ(kNoError, daemon->CheckNoOtherWriter());
  Holder reader(Log(), O_RDONLY);
  ASSERT_TRUE(reader.opened());
  EXPECT_EQ(kNoError, daemon->CheckNoOtherWriter());
  Holder other(Log(), O_RDWR);
  ASSERT_TRUE(other.opened());
  EXPECT_EQ(kPermissionDenied, daemon->CheckNoOtherWriter());
  const std::string reason_given = FailureReason(kPermissionDenied);
  EXPECT_EQ("held open for writing by PID " + std::to_string(other.pid()) + " (" +
                ProgramOf(other.pid()) + ")" + besides,
            reason_given);
  EXPECT_TRUE(NamesWritersToSignal(reason_given));
}

TEST(NamesWritersToSignalTest, OnlyARefusalThatNamesProcesses) {
  struct Case {
    const char* reason;
    bool names;
  } cases[] = {
      {"held open for writing by PID 42 (binkd)", true},
      {"held open for writing by PID 42 (binkd), PID 7 (tail)", true},
      {"held open for writing by another process", false},
      {"cannot tell whether another process holds it open for writing (not run as root)", false},
      {"not the owner (only its owner or root may trim it)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.names, NamesWritersToSignal(c.reason)) << c.reason;
}

}  // namespace
}  // namespace velkor::host::posix
