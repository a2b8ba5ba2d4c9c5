// End-to-end: the log of a daemon that keeps it open, trimmed with
// --signal (the test daemon tests/log_daemon.cc appends to it and reopens
// it on SIGHUP), the checks that refuse before anything changes, the
// refusal of a held log without --signal, and the values of --wait and
// --signal on the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/processes_for_tests.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

using host::posix::Holder;
using host::posix::LogDaemon;
using host::posix::WaitUntil;

// A user and group that no file of the machine belongs to.
constexpr uid_t kNeighbour = 4321;

/// A log of five caller days, one line each; *kept, when given, gets the
/// text of the last `keep` days.
std::string FiveDays(int keep = 0, std::string* kept = nullptr) {
  return DaysLog(5, 1, DayLineEnds::kCrLf, keep, kept);
}

const char kLeft[] = "velkor: MAX.LOG: not trimmed, left as it was: ";
const char kHint[] =
    " (a daemon that keeps its log open is told to reopen it with --signal PIDFILE)";

std::vector<std::string> LinesOf(const std::string& text, bool crlf) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (crlf && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The entry numbers the daemon's record lists, in order.
std::vector<long> Recorded(const std::string& record) {
  std::vector<long> numbers;
  for (const std::string& line : LinesOf(ReadFile(record), false))
    numbers.push_back(std::stol(line));
  return numbers;
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Names the test's holders "holder", for the reasons that name a program.
void NameHolder() { prctl(PR_SET_NAME, "holder", 0, 0, 0); }

std::string HolderNamed(pid_t pid) { return "PID " + std::to_string(pid) + " (holder)"; }

void WritePidFile(const std::string& path, pid_t pid) {
  WriteFile(path, std::to_string(pid) + "\n");
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
}

TEST(SignalEndToEndTest, TheDaemonsLogIsTrimmedAndEveryEntryItWroteIsKeptOnceInOrder) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: signals";
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: only root's look through /proc can tell that no process "
                    "but the daemon writes the log";
  ScratchDir dir;
  ScratchDir run;  // the daemon's PID file and record, away from the log
  WriteFile(dir / "MAX.LOG", FiveDays());
  // Named in a spelling of its own: the option's path is used as typed.
  const std::string pid_file = run / "Mailer.Pid";
  const std::string record = run / "record";
  LogDaemon daemon(dir / "MAX.LOG", pid_file, {"--every", "2", "--record", record});
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(WaitUntil([&] { return Recorded(record).size() >= 20; }));
  const ino_t old_inode = InodeOf(dir / "MAX.LOG");

  // A dry run checks the daemon and tells nothing to it.
  const Streams dry =
      RunVelkorBoth(dir.path(), {"-q", "-n", "--signal", pid_file, "2", "MAX.LOG"});
  EXPECT_EQ("", dry.err);
  EXPECT_EQ(0, dry.exit_status);
  const size_t after_dry_run = Recorded(record).size();
  ASSERT_TRUE(WaitUntil([&] { return Recorded(record).size() >= after_dry_run + 5; }));
  EXPECT_EQ(old_inode, InodeOf(dir / "MAX.LOG"));

  const Streams trimmed = RunVelkorBoth(dir.path(), {"-q", "--signal", pid_file, "2", "MAX.LOG"});
  EXPECT_EQ("", trimmed.err);
  EXPECT_EQ(0, trimmed.exit_status);
  // The daemon writes on into the new log once it has reopened it.
  const size_t at_end = Recorded(record).size();
  ASSERT_TRUE(WaitUntil([&] { return Recorded(record).size() >= at_end + 20; }));
  ASSERT_EQ(0, daemon.Stop());

  EXPECT_NE(old_inode, InodeOf(dir / "MAX.LOG"));
  // No held old log, no temporary file: the log alone.
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  std::vector<std::string> old_lines;
  std::vector<long> entries;
  std::set<std::string> entry_days;
  for (const std::string& line : LinesOf(ReadFile(dir / "MAX.LOG"), true)) {
    const size_t at = line.find(" LOGD entry ");
    if (at == std::string::npos) {
      old_lines.push_back(line);
      continue;
    }
    entries.push_back(std::stol(line.substr(at + 12)));
    entry_days.insert(line.substr(2, 6));
  }
  // Every entry the daemon wrote, once each and in order, after the last
  // old caller day (or alone, where its entries span two days).
  EXPECT_EQ(Recorded(record), entries);
  std::string last_day;
  FiveDays(1, &last_day);
  EXPECT_EQ(entry_days.size() == 1 ? LinesOf(last_day, true) : std::vector<std::string>{},
            old_lines);
}

// The daemon's entries in `text` (its numbers, in order), and the lines that
// are not its own.
std::vector<long> EntriesIn(const std::string& text, std::vector<std::string>* others) {
  std::vector<long> entries;
  for (const std::string& line : LinesOf(text, true)) {
    const size_t at = line.find(" LOGD entry ");
    if (at == std::string::npos) {
      if (others != nullptr) others->push_back(line);
      continue;
    }
    entries.push_back(std::stol(line.substr(at + 12)));
  }
  return entries;
}

// A daemon that ignores the signal goes on writing to the old log: at the
// bound the run says so, naming the daemon, and keeps the old log as
// MAX.LOG.held; the next run, with the daemon gone, copies what it holds
// back, and every entry the daemon wrote is in the log once, in order.
TEST(SignalEndToEndTest, ADaemonThatIgnoresTheSignalLeavesTheHeldLogForTheNextRun) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: signals";
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: only root's look through /proc can tell that no process "
                    "but the daemon writes the log";
  ScratchDir dir;
  ScratchDir run;
  WriteFile(dir / "MAX.LOG", FiveDays());
  const std::string pid_file = run / "mailer.pid";
  const std::string record = run / "record";
  LogDaemon daemon(dir / "MAX.LOG", pid_file,
                   {"--every", "2", "--ignore-hup", "--record", record});
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(WaitUntil([&] { return Recorded(record).size() >= 20; }));

  const Streams first =
      RunVelkorBoth(dir.path(), {"-q", "--wait", "1", "--signal", pid_file, "2", "MAX.LOG"});
  EXPECT_EQ(1, first.exit_status);
  EXPECT_NE(std::string::npos, first.err.find("MAX.LOG.held")) << first.err;
  EXPECT_NE(std::string::npos,
            first.err.find("PID " + std::to_string(daemon.pid()) + " (log_daemon)"))
      << first.err;
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG", "MAX.LOG.held"}), dir.Names());
  // It still writes to the old log, now held.
  const size_t at_bound = Recorded(record).size();
  ASSERT_TRUE(WaitUntil([&] { return Recorded(record).size() >= at_bound + 20; }));
  ASSERT_EQ(0, daemon.Stop());
  const std::vector<long> written = Recorded(record);
  EXPECT_LT(EntriesIn(ReadFile(dir / "MAX.LOG"), nullptr).size(), written.size());

  const Streams second = RunVelkorBoth(dir.path(), {"-q", "2", "MAX.LOG"});
  EXPECT_EQ("", second.err);
  EXPECT_EQ(0, second.exit_status);
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  std::vector<std::string> others;
  EXPECT_EQ(written, EntriesIn(ReadFile(dir / "MAX.LOG"), &others));
}

TEST(SignalEndToEndTest, ADaemonThatFailsACheckIsRefusedBeforeAnythingChanges) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: signals, /proc";
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    // Makes the PID file `pid_file` for the log `log`; the words of the
    // refusal's reason.
    std::function<std::string(const std::string& log, const std::string& pid_file,
                              std::vector<std::unique_ptr<Holder>>* holders)>
        set_up;
  } cases[] = {
      {"a PID file another user may write", false,
       [](const std::string& log, const std::string& pid_file, auto* holders) {
         holders->push_back(std::make_unique<Holder>(log, O_WRONLY | O_APPEND,
                                                     static_cast<uid_t>(-1), &NameHolder));
         WritePidFile(pid_file, holders->back()->pid());
         chmod(pid_file.c_str(), 0666);
         return "PID file " + pid_file + ": writable by others";
       }},
      {"a PID file of another user", true,
       [](const std::string& log, const std::string& pid_file, auto* holders) {
         holders->push_back(std::make_unique<Holder>(log, O_WRONLY | O_APPEND,
                                                     static_cast<uid_t>(-1), &NameHolder));
         WritePidFile(pid_file, holders->back()->pid());
         EXPECT_EQ(0, chown(pid_file.c_str(), kNeighbour, kNeighbour));
         return "PID file " + pid_file + ": owned by user " + std::to_string(kNeighbour);
       }},
      {"a missing PID file", false,
       [](const std::string&, const std::string& pid_file, auto*) {
         return "PID file " + pid_file + ": missing";
       }},
      {"a PID file that is a link", false,
       [](const std::string& log, const std::string& pid_file, auto* holders) {
         holders->push_back(std::make_unique<Holder>(log, O_WRONLY | O_APPEND,
                                                     static_cast<uid_t>(-1), &NameHolder));
         WritePidFile(pid_file + ".real", holders->back()->pid());
         EXPECT_EQ(0, symlink((pid_file + ".real").c_str(), pid_file.c_str()));
         return "PID file " + pid_file + ": a symbolic link";
       }},
      {"a PID file with no number", false,
       [](const std::string&, const std::string& pid_file, auto*) {
         WriteFile(pid_file, "binkd\n");
         return "PID file " + pid_file + ": holds no process number";
       }},
      {"a process that does not hold the log", false,
       [](const std::string&, const std::string& pid_file, auto* holders) {
         holders->push_back(std::make_unique<Holder>(pid_file + ".other", O_WRONLY | O_CREAT,
                                                     static_cast<uid_t>(-1), &NameHolder));
         WritePidFile(pid_file, holders->back()->pid());
         return HolderNamed(holders->back()->pid()) + " named by " + pid_file +
                ": does not hold the log open for writing";
       }},
      {"a process that only reads the log", false,
       [](const std::string& log, const std::string& pid_file, auto* holders) {
         holders->push_back(std::make_unique<Holder>(log, O_RDONLY, static_cast<uid_t>(-1),
                                                     &NameHolder));
         WritePidFile(pid_file, holders->back()->pid());
         return HolderNamed(holders->back()->pid()) + " named by " + pid_file +
                ": does not hold the log open for writing";
       }},
      {"another user's process", true,
       [](const std::string& log, const std::string& pid_file, auto* holders) {
         holders->push_back(
             std::make_unique<Holder>(log, O_WRONLY | O_APPEND, kNeighbour, &NameHolder));
         WritePidFile(pid_file, holders->back()->pid());
         return HolderNamed(holders->back()->pid()) + " named by " + pid_file +
                ": runs as user " + std::to_string(kNeighbour);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) {
      std::printf("skipped the case of %s: needs root\n", c.what);
      continue;
    }
    ScratchDir dir;
    ScratchDir run;
    WriteFile(dir / "MAX.LOG", FiveDays());
    const std::string pid_file = run / "d.pid";
    std::vector<std::unique_ptr<Holder>> holders;
    const std::string reason = c.set_up(dir / "MAX.LOG", pid_file, &holders);
    for (const auto& holder : holders) ASSERT_TRUE(holder->opened());
    const std::vector<std::string> run_names = run.Names();
    const ino_t inode = InodeOf(dir / "MAX.LOG");

    const Streams refused = RunVelkorBoth(dir.path(), {"--signal", pid_file, "2", "MAX.LOG"});
    EXPECT_EQ(std::string(kLeft) + reason + "\n", refused.err);
    EXPECT_EQ(1, refused.exit_status);
    // A dry run, which would change nothing anyway, says the same.
    EXPECT_EQ(std::string(kLeft) + reason + "\n",
              RunVelkorBoth(dir.path(), {"-qn", "--signal", pid_file, "2", "MAX.LOG"}).err);
    EXPECT_NE(std::string::npos,
              refused.out.find("Cannot signal the daemon named by >" + pid_file + "<\r\n"))
        << refused.out;
    EXPECT_EQ(FiveDays(), ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ(inode, InodeOf(dir / "MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
    EXPECT_EQ(run_names, run.Names());
  }
}

TEST(SignalEndToEndTest, AnotherWriterBesidesTheDaemonKeepsTheLogAndGetsNoSignal) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: signals, /proc";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to look at every process's descriptors";
  ScratchDir dir;
  ScratchDir run;
  WriteFile(dir / "MAX.LOG", FiveDays());
  const std::string record = run / "record";
  LogDaemon daemon(dir / "MAX.LOG", run / "d.pid", {"--every", "2", "--record", record});
  ASSERT_TRUE(daemon.started());
  Holder other(dir / "MAX.LOG", O_WRONLY | O_APPEND, static_cast<uid_t>(-1), &NameHolder);
  ASSERT_TRUE(other.opened());
  const ino_t inode = InodeOf(dir / "MAX.LOG");

  const Streams refused =
      RunVelkorBoth(dir.path(), {"-q", "--signal", run / "d.pid", "2", "MAX.LOG"});
  ASSERT_EQ(0, daemon.Stop());
  EXPECT_EQ(std::string(kLeft) + "held open for writing by " + HolderNamed(other.pid()) +
                " besides PID " + std::to_string(daemon.pid()) + "\n",
            refused.err);
  EXPECT_EQ(1, refused.exit_status);
  // Never told to reopen: every entry went on into the log as it was.
  EXPECT_EQ(inode, InodeOf(dir / "MAX.LOG"));
  const std::string log = ReadFile(dir / "MAX.LOG");
  EXPECT_EQ(FiveDays(), log.substr(0, FiveDays().size()));
  EXPECT_EQ(LinesOf(ReadFile(record), false).size() + 5, LinesOf(log, true).size());
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

TEST(SignalEndToEndTest, AHeldLogWithoutSignalNamesEveryWriterAndSuggestsSignal) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: /proc";
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", FiveDays());
  Holder first(dir / "MAX.LOG", O_WRONLY | O_APPEND, static_cast<uid_t>(-1), &NameHolder);
  Holder second(dir / "MAX.LOG", O_RDWR, static_cast<uid_t>(-1), &NameHolder);
  ASSERT_TRUE(first.opened());
  ASSERT_TRUE(second.opened());

  const Streams with_options = RunVelkorBoth(dir.path(), {"-q", "2", "MAX.LOG"});
  EXPECT_EQ(1, with_options.exit_status);
  // /proc lists processes by PID, lowest first.
  const pid_t low = std::min(first.pid(), second.pid());
  const pid_t high = std::max(first.pid(), second.pid());
  EXPECT_EQ(std::string(kLeft) + "held open for writing by " + HolderNamed(low) + ", " +
                HolderNamed(high) + kHint + "\n",
            with_options.err);
  // Without options the program says what it always said, and only that.
  const Streams plain = RunVelkorBoth(dir.path(), {"2", "MAX.LOG"});
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(0, plain.exit_status);
  EXPECT_NE(std::string::npos, plain.out.find("Cannot update log while it is open!\r\n"));
  EXPECT_EQ(std::string::npos, plain.out.find("--signal"));
  EXPECT_EQ(FiveDays(), ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

TEST(SignalEndToEndTest, WaitAndSignalValuesOnTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: a run that trims
    bool posix_only;
  } cases[] = {
      {{"--wait", "0", "2", "MAX.LOG"}, "", false},
      {{"2", "MAX.LOG", "--wait=3600"}, "", false},
      {{"--wait", "3601", "2", "MAX.LOG"},
       "velkor: --wait 3601: not a number of seconds (a plain number from 0 to 3600)\n", false},
      {{"--wait", "-1", "2", "MAX.LOG"},
       "velkor: --wait -1: not a number of seconds (a plain number from 0 to 3600)\n", false},
      {{"--wait", "1.5", "2", "MAX.LOG"},
       "velkor: --wait 1.5: not a number of seconds (a plain number from 0 to 3600)\n", false},
      {{"2", "MAX.LOG", "--wait"},
       "velkor: option --wait needs a number of seconds (velkor --help lists the options)\n",
       false},
      {{"2", "MAX.LOG", "--signal"},
       "velkor: option --signal needs a PID file (velkor --help lists the options)\n", false},
      {{"--signal", "run/d.pid:", "2", "MAX.LOG"},
       "velkor: --signal run/d.pid:: no signal named after ':'\n", true},
      {{"--signal", "run/d.pid:99", "2", "MAX.LOG"},
       "velkor: --signal run/d.pid:99: no signal 99\n", true},
      {{"--signal", ":HUP", "2", "MAX.LOG"}, "velkor: --signal :HUP: no PID file named\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.posix_only && StartsWindowsProgram()) continue;
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", FiveDays());
    const Streams run = RunVelkorBoth(dir.path(), c.args);
    EXPECT_EQ(c.err, run.err);
    if (c.err.empty()) {
      EXPECT_EQ(0, run.exit_status);
      std::string kept;
      FiveDays(2, &kept);
      EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
    } else {
      EXPECT_EQ(2, run.exit_status);
      EXPECT_EQ(FiveDays(), ReadFile(dir / "MAX.LOG"));
    }
  }
}

TEST(SignalEndToEndTest, SignalIsRefusedWhereTheSystemHasNoSignals) {
  if (!StartsWindowsProgram()) GTEST_SKIP() << "Windows only: POSIX hosts send signals";
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", FiveDays());
  const Streams run = RunVelkorBoth(dir.path(), {"--signal", "d.pid", "2", "MAX.LOG"});
  EXPECT_EQ("velkor: --signal d.pid: not on this system\n", run.err);
  EXPECT_EQ(2, run.exit_status);
  EXPECT_EQ(FiveDays(), ReadFile(dir / "MAX.LOG"));
}

}  // namespace
}  // namespace velkor::test_support
