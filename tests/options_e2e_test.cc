// End-to-end: the options at the front of the command line, with the exact
// bytes on standard output and standard error, the exit status and the
// files left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/options.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

/// What a run gave on both of its output streams.
struct Streams {
  std::string out;
  std::string err;
  int exit_status = -1;
};

/// Runs the built velkor with `args` in `dir`: standard output and standard
/// error each a pipe of their own, standard input empty.
Streams RunBoth(const std::string& dir, const std::vector<std::string>& args) {
  int out_fds[2];
  int err_fds[2];
  if (pipe(out_fds) != 0 || pipe(err_fds) != 0) ADD_FAILURE() << "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out_fds[1], 1);
    dup2(err_fds[1], 2);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    if (chdir(dir.c_str()) != 0) _exit(120);
    ExecCommand(ProgramCommand(args));
  }
  close(out_fds[1]);
  close(err_fds[1]);
  Streams result;
  pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return result;
}

std::string StampedLine(int day, const std::string& text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "+ %2d Dec 12:%02d:00 MAX  ", day, day % 60);
  return stamp + text;
}

/// A log of four caller days, two lines each.
std::string FourDays() {
  std::vector<std::string> lines;
  for (int d = 1; d <= 4; ++d) {
    lines.push_back(StampedLine(d, "caller " + std::to_string(d)));
    lines.push_back(StampedLine(d, "off-line " + std::to_string(d)));
  }
  return CrLfLines(lines);
}

std::string ScreenOf(const std::vector<std::string>& lines) {
  ConsoleStream s;
  for (const std::string& line : lines) s.Line(line);
  return s.bytes();
}

std::string Usage() { return ScreenOf(UsageLines()); }

std::string Help() {
  std::vector<std::string> lines = UsageLines();
  lines.insert(lines.end(), OptionLines().begin(), OptionLines().end());
  return ScreenOf(lines);
}

/// The stream up to the end of the counting pass over FourDays().
ConsoleStream Counted() {
  ConsoleStream s;
  s.LineEnd().LineEnd();
  for (const std::string& line : BannerLines()) s.Line(line);
  for (int d = 1; d <= 4; ++d) s.Item("Counting ").Number(d);
  return s;
}

/// Standard error as the POSIX build writes it: Windows gives its reason
/// for a file that is not found too, which POSIX's look-up does not.
std::string WithoutWindowsReason(const std::string& err) {
  const std::string found = "not found!";
  const size_t at = err.rfind(found + " (");
  if (!StartsWindowsProgram() || at == std::string::npos || err.back() != '\n') return err;
  return err.substr(0, at + found.size()) + "\n";
}

const char kUnknownX[] = "velkor: unknown option -x (velkor --help lists the options)\n";

TEST(OptionsEndToEndTest, CommandLines) {
  const std::string log = FourDays();
  const std::string not_trimmed = log;
  const std::string trimmed = ExpectRun(log, 2).log;
  ConsoleStream days_incorrect;
  days_incorrect.LineEnd().LineEnd().Line("Number of days incorrect!");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::string log_after;
  } cases[] = {
      {{"--version"}, "velkor 2.00\n", "", 0, not_trimmed},
      {{"-V"}, "velkor 2.00\n", "", 0, not_trimmed},
      {{"-h"}, Help(), "", 0, not_trimmed},
      {{"--help", "2", "MAX.LOG"}, Help(), "", 0, not_trimmed},
      {{"-q", "--help"}, Help(), "", 0, not_trimmed},  // asked for, so shown
      {{"-x", "2", "MAX.LOG"}, "", kUnknownX, 2, not_trimmed},
      {{"-qx", "2", "MAX.LOG"}, "", "velkor: unknown option -qx (velkor --help lists the options)\n", 2, not_trimmed},
      {{"--quite", "2", "MAX.LOG"}, "", "velkor: unknown option --quite (velkor --help lists the options)\n", 2, not_trimmed},
      {{"-x", "--help"}, "", kUnknownX, 2, not_trimmed},
      {{"-q"}, "", "velkor: no number of days and no log given (velkor --help shows the usage)\n", 2, not_trimmed},
      {{"-n"}, Usage(), "", 2, not_trimmed},
      {{"-q", "0", "MAX.LOG"}, "", "velkor: Number of days incorrect!\n", 2, not_trimmed},
      {{"-q", "2"}, "", "velkor: No file specified!\n", 2, not_trimmed},
      {{"-q", "2", "NOPE.LOG"}, "", "velkor: NOPE.LOG not found!\n", 1, not_trimmed},
      {{"--quiet", "2", "max.log"}, "", "", 0, trimmed},
      {{"-q", "4", "MAX.LOG"}, "", "", 0, not_trimmed},  // equal: nothing to trim
      {{"-q", "9", "MAX.LOG"}, "", "", 0, not_trimmed},  // greater
      {{"-qn", "2", "MAX.LOG"}, "", "", 0, not_trimmed},
      {{"-q", "-n", "2", "MAX.LOG"}, "", "", 0, not_trimmed},
      {{"--", "2", "MAX.LOG"}, ExpectRun(log, 2).output, "", 0, trimmed},
      {{"-n", "0", "MAX.LOG"}, days_incorrect.bytes(), "", 2, not_trimmed},
      // Without options the status stays 0; "-5" is a number, no option.
      {{"-5", "MAX.LOG"}, days_incorrect.bytes(), "", 0, not_trimmed},
      {{"2", "-q"}, ConsoleStream().LineEnd().LineEnd().Line("-Q not found!").bytes(), "", 0, not_trimmed},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log);
    const Streams run = RunBoth(dir.path(), c.args);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, WithoutWindowsReason(run.err));
    EXPECT_EQ(c.status, run.exit_status);
    EXPECT_EQ(c.log_after, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

TEST(OptionsEndToEndTest, DryRunTellsWhatATrimWouldKeep) {
  ScratchDir dir;
  // Four caller days; day 3 has a line longer than a block and a line with
  // a lone LF; an entry without a line end yet comes last.
  const std::string long_text(9000, 'L');
  const std::string log = StampedLine(1, "a") + "\r\n" + StampedLine(2, "b") + "\r\n" +
                          "continued\r\n" + StampedLine(3, long_text) + "\r\n" +
                          StampedLine(3, "lf") + "\n" + StampedLine(4, "d") + "\r\n" +
                          "half an entry";
  WriteFile(dir / "MAX.LOG", log);
  const size_t first_kept = log.find(StampedLine(3, ""));
  ConsoleStream want = Counted();
  want.LineEnd()
      .Line("A trim would keep 2 of 4 caller days, from line 4 on:")
      .Line("3 of 6 lines, " + std::to_string(log.size() - first_kept) + " of " +
            std::to_string(log.size()) + " bytes.")
      .Line("Dry run: the log was not changed.");
  const Streams run = RunBoth(dir.path(), {"--dry-run", "2", "MAX.LOG"});
  EXPECT_EQ(want.bytes(), run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  // A trim keeps exactly what the dry run counted.
  ASSERT_EQ(0, RunBoth(dir.path(), {"-q", "2", "MAX.LOG"}).exit_status);
  EXPECT_EQ(log.size() - first_kept, ReadFile(dir / "MAX.LOG").size());
}

TEST(OptionsEndToEndTest, QuietFailureNamesTheHostsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a read-only tmpfs";
  ScratchDir dir;
  const std::string logs = dir / "logs";
  mkdir(logs.c_str(), 0755);
  if (mount("none", logs.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string log = FourDays();
  WriteFile(logs + "/MAX.LOG", log);
  ASSERT_EQ(0, mount("none", logs.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"));
  const Streams run = RunBoth(dir.path(), {"-q", "2", "logs/MAX.LOG"});
  umount(logs.c_str());
  EXPECT_EQ("", run.out);
  // The two lines of the message become one. Windows says the disk is
  // write-protected (70); wine reports a read-only mount as access denied
  // (75), in its own words.
  const std::string want =
      StartsWindowsProgram()
          ? R"(velkor: DOS ERROR # 7[05]; I cannot open >LOGS/[0-9a-f]{8}\.tmp< \([^()]+\)\n)"
          : R"(velkor: DOS ERROR # 70; I cannot open >LOGS/[0-9a-f]{8}\.tmp< )"
            R"(\(Read-only file system\)\n)";
  EXPECT_TRUE(std::regex_match(run.err, std::regex(want))) << run.err;
  EXPECT_EQ(1, run.exit_status);
}

}  // namespace
}  // namespace velkor::test_support
