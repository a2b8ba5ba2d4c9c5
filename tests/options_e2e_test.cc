// End-to-end: the options at the front of the command line, with the exact
// bytes on standard output and standard error, the exit status and the
// files left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/options.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

/// Runs the built velkor with `args` in `dir`, both output streams kept.
Streams RunBoth(const std::string& dir, const std::vector<std::string>& args) {
  return RunVelkorBoth(dir, args);
}

/// A log of four caller days, two lines each.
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

/// A log of four caller days, two lines each.
std::string FourDays() { return CrLfLines(DayLines(1, 4)); }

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
  const std::string found = ": not found";
  const size_t at = err.rfind(found + ": ");
  if (!StartsWindowsProgram() || at == std::string::npos || err.back() != '\n') return err;
  return err.substr(0, at + found.size()) + "\n";
}

const char kNoOperands[] =
    "velkor: no number of days and no log given (velkor --help shows the usage)\n";

/// What -qn prints for FourDays() kept to 2 days.
const char kQuietSummary[] =
    "MAX.LOG:\n"
    "A trim would keep 2 of 4 caller days, from line 5 on (3 Dec 12:03:00):\n"
    "4 of 8 lines, 136 of 272 bytes; 136 bytes would go.\n"
    "Dry run: the log was not changed.\n";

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
      {{"-q"}, "", kNoOperands, 2, not_trimmed},
      {{"-n"}, Usage(), kNoOperands, 2, not_trimmed},
      {{"-q", "2"}, "", "velkor: no log given after the number of days\n", 2, not_trimmed},
      {{"-q", "2", "NOPE.LOG"}, "", "velkor: NOPE.LOG: not found\n", 1, not_trimmed},
      {{"-q", "2", "MAX.LOG"}, "", "", 0, trimmed},
      {{"--quiet", "+2", "MAX.LOG"}, "", "", 0, trimmed},
      {{"-q", "4", "MAX.LOG"}, "", "", 0, not_trimmed},  // equal: nothing to trim
      {{"-q", "9", "MAX.LOG"}, "", "", 0, not_trimmed},  // greater
      // A dry run is asked for its summary: even a quiet one prints it.
      {{"-qn", "2", "MAX.LOG"}, kQuietSummary, "", 0, not_trimmed},
      {{"-q", "-n", "2", "MAX.LOG"}, kQuietSummary, "", 0, not_trimmed},
      {{"2", "MAX.LOG", "-qn"}, kQuietSummary, "", 0, not_trimmed},
      {{"-qn", "4", "MAX.LOG"},
       "MAX.LOG:\nNothing to trim: 4 caller days, 4 to keep.\nDry run: the log was not changed.\n",
       "", 0, not_trimmed},
      {{"--", "2", "MAX.LOG"}, ExpectRun(log, 2).output, "", 0, trimmed},
      // An option after the log counts; "--" makes every later word a log.
      {{"2", "MAX.LOG", "-q"}, "", "", 0, trimmed},
      {{"-q", "--", "2", "-n"}, "", "velkor: -n: not found\n", 1, not_trimmed},
      // Without options the status stays 0; "-5" is a number, no option.
      {{"-5", "MAX.LOG"}, days_incorrect.bytes(), "", 0, not_trimmed},
      {{"2", "-q"}, ConsoleStream().LineEnd().LineEnd().Line("-Q not found!").bytes(), "", 0, not_trimmed},
      {{"2", "max.log"}, ExpectRun(log, 2).output, "", 0, trimmed},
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

TEST(OptionsEndToEndTest, ATypoInTheDaysNeverTrims) {
  const std::string log = FourDays();
  for (const std::string days :
       {"3O", "O3", "3,0", "30d", "1e1", "2E1", "0.6", "1.5", "0", "+0", "-3", "",
        "+", " 2", "2 ", "32768", "99999", "&H1E", "15%", "\x1b[2J"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", days, "MAX.LOG"},
          std::vector<std::string>{"-n", days, "MAX.LOG"},
          std::vector<std::string>{days, "MAX.LOG", "-q"}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      ScratchDir dir;
      WriteFile(dir / "MAX.LOG", log);
      const Streams run = RunBoth(dir.path(), args);
      EXPECT_EQ("", run.out);
      // One line that names the word as typed (its control bytes escaped).
      const std::string shown = days == "\x1b[2J" ? "\\033[2J" : days;
      EXPECT_EQ("velkor: " + shown + ": not a number of days (a plain number from 1 to 32767)\n",
                run.err);
      EXPECT_EQ(2, run.exit_status);
      EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
      EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
    }
  }
  // The plain command line reads the days as it always did: 3O is 3.
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", log);
  EXPECT_EQ(ExpectRun(log, 3).output, RunBoth(dir.path(), {"3O", "MAX.LOG"}).out);
  EXPECT_EQ(ExpectRun(log, 3).log, ReadFile(dir / "MAX.LOG"));
}

TEST(OptionsEndToEndTest, EachLogIsTheFileNamedExactlyAsGiven) {
  const std::string log = FourDays();
  const std::string trimmed = ExpectRun(log, 2).log;
  if (StartsWindowsProgram()) GTEST_SKIP() << "Windows finds names in any case";
  ScratchDir dir;
  ASSERT_EQ(0, mkdir((dir / "my logs").c_str(), 0755));
  WriteFile(dir / "my logs/Max.Log", log);
  WriteFile(dir / "my logs/max.log", FourDays() + FourDays());
  // A name with a blank, in mixed case, finds that file and no other.
  Streams run = RunBoth(dir.path(), {"-q", "2", "my logs/Max.Log"});
  EXPECT_EQ("", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(trimmed, ReadFile(dir / "my logs/Max.Log"));
  EXPECT_EQ(FourDays() + FourDays(), ReadFile(dir / "my logs/max.log"));
  run = RunBoth(dir.path(), {"--quiet", "2", "my logs/MAX.LOG"});
  EXPECT_EQ("velkor: my logs/MAX.LOG: not found\n", run.err);
  EXPECT_EQ(1, run.exit_status);
  // Shown as typed, on standard error as on the screen.
  run = RunBoth(dir.path(), {"-n", "2", "my logs/MAX.LOG"});
  EXPECT_EQ(ConsoleStream().LineEnd().LineEnd().Line("my logs/MAX.LOG not found!").bytes(),
            run.out);
  EXPECT_EQ("velkor: my logs/MAX.LOG: not found\n", run.err);
  EXPECT_EQ(1, run.exit_status);
  // Bytes that the plain command line refuses in a name are a name's own.
  WriteFile(dir / "a+b;c=d.log", log);
  run = RunBoth(dir.path(), {"-q", "2", "a+b;c=d.log"});
  EXPECT_EQ("", run.err);
  EXPECT_EQ(trimmed, ReadFile(dir / "a+b;c=d.log"));
  EXPECT_EQ((std::vector<std::string>{"a+b;c=d.log", "my logs"}), dir.Names());
  EXPECT_EQ((std::vector<std::string>{"Max.Log", "max.log"}), NamesIn(dir / "my logs"));
}

TEST(OptionsEndToEndTest, SeveralLogsEachTrimmedAndOneFailureStopsNoOther) {
  const std::string log = FourDays();
  const std::string trimmed = ExpectRun(log, 2).log;
  ScratchDir dir;
  WriteFile(dir / "max.log", log);
  WriteFile(dir / "squish.log", log);
  const Streams run = RunBoth(dir.path(), {"-q", "2", "max.log", "binkd.log", "squish.log"});
  EXPECT_EQ("", run.out);
  EXPECT_EQ("velkor: binkd.log: not found\n", WithoutWindowsReason(run.err));
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(trimmed, ReadFile(dir / "max.log"));
  EXPECT_EQ(trimmed, ReadFile(dir / "squish.log"));
  EXPECT_EQ((std::vector<std::string>{"max.log", "squish.log"}), dir.Names());

  // Without -q each log shows its own run on standard output, one after the
  // other; the failure shows there too.
  WriteFile(dir / "max.log", log);
  WriteFile(dir / "squish.log", log);
  const Streams shown = RunBoth(dir.path(), {"2", "max.log", "binkd.log", "squish.log", "-n"});
  ConsoleStream missing;
  missing.LineEnd().LineEnd().Line("binkd.log not found!");
  ConsoleStream counted = Counted();
  counted.LineEnd()
      .Line("A trim would keep 2 of 4 caller days, from line 5 on (3 Dec 12:03:00):")
      .Line("4 of 8 lines, 136 of 272 bytes; 136 bytes would go.")
      .Line("Dry run: the log was not changed.");
  EXPECT_EQ(counted.bytes() + missing.bytes() + counted.bytes(), shown.out);
  EXPECT_EQ("velkor: binkd.log: not found\n", WithoutWindowsReason(shown.err));
  EXPECT_EQ(1, shown.exit_status);
  EXPECT_EQ(log, ReadFile(dir / "max.log"));

  // All well: status 0.
  const Streams both = RunBoth(dir.path(), {"-q", "2", "max.log", "squish.log"});
  EXPECT_EQ("", both.err);
  EXPECT_EQ(0, both.exit_status);
  EXPECT_EQ(trimmed, ReadFile(dir / "squish.log"));
}

TEST(OptionsEndToEndTest, ALogWithoutATimeStampIsNoCallerLog) {
  ScratchDir dir;
  const std::string syslog =
      "Dec 12 21:04:13 host cron[1]: (root) CMD (velkor -q 30 max.log)\n"
      "2026-12-12T21:04:13 host kernel: booted\n";
  WriteFile(dir / "syslog", syslog);
  WriteFile(dir / "empty.log", "");
  Streams run = RunBoth(dir.path(), {"-q", "1", "syslog"});
  EXPECT_EQ("", run.out);
  EXPECT_EQ("velkor: syslog: no time-stamped line: not a caller log?\n", run.err);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(syslog, ReadFile(dir / "syslog"));
  // Shown on the screen too, where the "greater" message would stand.
  run = RunBoth(dir.path(), {"-n", "1", "syslog"});
  ConsoleStream want;
  want.LineEnd().LineEnd();
  for (const std::string& line : BannerLines()) want.Line(line);
  want.Line("No time-stamped line: not a caller log?");
  EXPECT_EQ(want.bytes(), run.out);
  EXPECT_EQ(1, run.exit_status);
  // An empty log has nothing to trim.
  run = RunBoth(dir.path(), {"-q", "1", "empty.log"});
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exit_status);
  // Without options it stays a log with nothing to trim.
  run = RunBoth(dir.path(), {"1", "syslog"});
  EXPECT_NE(std::string::npos, run.out.find("greater then"));
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ((std::vector<std::string>{"empty.log", "syslog"}), dir.Names());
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
      .Line("A trim would keep 2 of 4 caller days, from line 4 on (3 Dec 12:03:00):")
      .Line("3 of 6 lines, " + std::to_string(log.size() - first_kept) + " of " +
            std::to_string(log.size()) + " bytes; " + std::to_string(first_kept) +
            " bytes would go.")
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
  // The path of the temporary file and the host's reason. Windows says the
  // disk is write-protected; wine reports a read-only mount as access denied,
  // in its own words.
  const std::string want =
      StartsWindowsProgram()
          ? R"(velkor: logs/MAX\.LOG: cannot create the temporary file logs/[0-9a-f]{8}\.tmp: [^:]+\n)"
          : R"(velkor: logs/MAX\.LOG: cannot create the temporary file logs/[0-9a-f]{8}\.tmp: )"
            R"(Read-only file system\n)";
  EXPECT_TRUE(std::regex_match(run.err, std::regex(want))) << run.err;
  EXPECT_EQ(1, run.exit_status);
}

}  // namespace
}  // namespace velkor::test_support
