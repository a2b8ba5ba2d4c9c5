// End-to-end: the built program on real files in a scratch directory,
// checked by its exact output bytes, the files it leaves and its exit status.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/boxes.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

using Stream = ConsoleStream;

// Two line ends open the output of a run that has a command tail to judge; the usage screen is
// expected without them. The stream is returned by value, so an expectation can be chained from it
// in one line.
Stream Start() {
  Stream s;
  s.LineEnd().LineEnd();
  return s;
}

// Shown once the log has been found and before its days are counted; a rejected number or a
// missing name ends the run without it.
Stream& Banner(Stream& s) {
  for (const std::string& line : BannerLines()) s.Line(line);
  return s;
}

/// The progress a successful trim shows, from the counting pass on.
void TrimProgress(Stream& s, const std::vector<std::string>& log_lines,
                  int caller_days, int keep) {
  for (int d = 1; d <= caller_days; ++d) s.Item("Counting ").Number(d);
  // Eighty blanks do not fit behind the counts, so the stream starts a new row for them. They fill
  // that row, and the next item wraps again.
  s.Item(std::string(80, ' '));
  // Lines before the first time stamp show as "Thinking" with 0. The first kept day is already
  // number 1, so written starts there.
  int seen = 0, written = 1;
  bool kept = false;
  std::string marker;
  for (const std::string& line : log_lines) {
    // The length is tested first, so an empty or short line is never indexed and simply belongs to
    // the day before it. The marker starts empty, which no one-byte substring equals, so the first
    // stamped line starts a day.
    bool stamped = line.size() >= 15 && line[11] == ':' && line[14] == ':';
    if (stamped && line.substr(3, 1) != marker) {
      ++seen;
      if (kept) ++written;
      marker = line.substr(3, 1);
    }
    // With 5 days keeping 2 the border is 3: days 1 to 3 are "Thinking", day 4 is "Writing" 1 and
    // day 5 "Writing" 2. Setting kept here, after the day change was handled, stops day 4 from
    // raising the number to 2.
    if (seen > caller_days - keep) {
      kept = true;
      s.Item("Writing  ").Number(written).Item("     ");
    } else {
      s.Item("Thinking ").Number(seen);
    }
  }
  s.Line("");
}

// The spelling is part of the program's output, which is compared byte for byte; correcting it
// here alone would fail the trimming tests.
const char kReduced[] = "Log succesfully reduced!";
const char kCannotUpdate[] = "Cannot update log while it is open!";

TEST(EndToEndTest, EmptyTailShowsTheUsageScreenOnly) {
  ScratchDir dir;
  Stream usage;
  for (const std::string& line : UsageLines()) usage.Line(line);
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"   "}}) {
    // Windows takes the command line as typed: a word of blanks comes
    // quoted.
    if (StartsWindowsProgram() && !args.empty()) continue;
    RunResult run = RunVelkor(dir.path(), args);
    EXPECT_EQ(usage.bytes(), run.output);
    EXPECT_EQ(0, run.exit_status);
  }
}

TEST(EndToEndTest, BadNumberOfDays) {
  ScratchDir dir;
  // The log exists and holds three days, so the message can only come from the number.
  WriteFile(dir / "MAX.LOG", CrLfLines(DayLines(1, 3)));
  const std::string want = Start().Line("Number of days incorrect!").bytes();
  for (const char* days : {"0", "-3", "0.5", "ABC", "40000", "1E400", "1.5%",
                           "&HFFFF", "32767.5", "1E308", "&HFFFFFFFFF"}) {
    RunResult run = RunVelkor(dir.path(), {days, "MAX.LOG"});
    EXPECT_EQ(want, run.output) << days;
    EXPECT_EQ(0, run.exit_status);
  }
  // Longer than any Windows command line.
  if (StartsWindowsProgram()) return;
  RunResult huge = RunVelkor(dir.path(), {std::string(100000, '9'), "MAX.LOG"});
  EXPECT_EQ(want, huge.output);
}

TEST(EndToEndTest, NoFileSpecified) {
  ScratchDir dir;
  // In the last two cases MAX.LOG is part of the word, yet two blanks or a tab between the number
  // and the name leave the run without a file name.
  const std::string want = Start().Line("No file specified!").bytes();
  for (auto args : {std::vector<std::string>{"5"},
                    std::vector<std::string>{"5  MAX.LOG"},
                    std::vector<std::string>{"15\tMAX.LOG"}}) {
    // Words with blanks come quoted in a Windows command line.
    if (StartsWindowsProgram() && args[0] != "5") continue;
    RunResult run = RunVelkor(dir.path(), args);
    EXPECT_EQ(want, run.output) << args[0];
    EXPECT_EQ(0, run.exit_status);
  }
}

TEST(EndToEndTest, LogNotFound) {
  ScratchDir dir;
  // A directory and a FIFO exist but are no regular files, so they are reported like a missing
  // name. A blocking open of a FIFO waits for its other end, so a run that tried it could hang
  // here.
  mkdir((dir / "ADIR").c_str(), 0755);
  mkfifo((dir / "FIFO").c_str(), 0644);
  struct Case {
    std::string typed, shown;
  } cases[] = {
      {"nosuch.log", "NOSUCH.LOG"},
      {"c:\\bbs\\callers.log", "C:\\BBS\\CALLERS.LOG"},
      {"adir", "ADIR"},
      {"fifo", "FIFO"},
      {"max*.log", "MAX*.LOG"},
      {"no/such/dir.log", "NO/SUCH/DIR.LOG"},
  };
  for (const Case& c : cases) {
    RunResult run = RunVelkor(dir.path(), {"5", c.typed});
    // Name and message are two items because each wraps as a whole when it does not fit the row.
    EXPECT_EQ(Start().Item(c.shown).Line(" not found!").bytes(), run.output);
    EXPECT_EQ(0, run.exit_status);
  }
  // A name that fills the row: " not found!" goes to the next one.
  const std::string long_name(75, 'L');
  // 75 bytes leave 5 of the 80 columns, and the message needs 11.
  RunResult run = RunVelkor(dir.path(), {"5", long_name});
  EXPECT_EQ("\r\n\r\n" + long_name + "\r\n not found!\r\n", run.output);
}

// Whatever bytes the command line holds, the run ends in one of the
// program's outcomes with exit status 0.
TEST(EndToEndTest, AnyBytesOnTheCommandLine) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: a command tail joined from the words of argv";
  ScratchDir dir;
  Stream usage;
  for (const std::string& line : UsageLines()) usage.Line(line);
  // Byte 0 is left out because it would end the word in argv.
  std::string all_bytes;
  for (int b = 1; b < 256; ++b)
    if (b != ' ') all_bytes.push_back(static_cast<char>(b));
  // The long name is cut where the whole tail reaches 32767 bytes: "5 " takes 2 of them, which
  // leaves 32765. A tab before the number does no harm.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"", ""}, usage.bytes()},                       // empty words only
      {{"\t5", "LOG"}, Start().Item("LOG").Line(" not found!").bytes()},
      // A name's control bytes are shown, never obeyed, by whoever reads
      // the stream on a terminal.
      {{"5", "\x1b[2J\x07name"}, Start().Item("\\033[2J\\007NAME").Line(" not found!").bytes()},
      {{"5", std::string(100000, 'n')},
       Start().Item(std::string(32765, 'N')).Line(" not found!").bytes()},
      {{std::string(100000, '7')}, Start().Line("Number of days incorrect!").bytes()},
  };
  for (const Case& c : cases) {
    RunResult run = RunVelkor(dir.path(), c.args);
    EXPECT_EQ(c.want, run.output) << c.args[0].substr(0, 20);
    EXPECT_EQ(0, run.exit_status);
  }
  // Every byte value in the name: the tail ends at its CR (byte 13), and
  // the bytes before it are shown as escapes.
  RunResult run = RunVelkor(dir.path(), {"5", all_bytes});
  EXPECT_EQ(0, run.exit_status);
  // The twelve bytes before the CR each show as a backslash and three octal digits: byte 8 as
  // \010, byte 12 as \014.
  EXPECT_EQ("\r\n\r\n\\001\\002\\003\\004\\005\\006\\007\\010\\011\\012\\013\\014"
            " not found!\r\n",
            run.output);
}

TEST(EndToEndTest, NothingToTrimLeavesTheLogAlone) {
  ScratchDir dir;
  const std::string log = CrLfLines(DayLines(1, 3));
  WriteFile(dir / "MAX.LOG", log);
  struct Case {
    const char* days;
    const char* message;
  } cases[] = {
      {"3", "Number of days specified is equal to the number of days in the log file!"},
      {"4", "Number of days specified is greater then number of days in the log file!"},
  };
  for (const Case& c : cases) {
    RunResult run = RunVelkor(dir.path(), {c.days, "MAX.LOG"});
    // Both cases end right after counting, so neither the row of blanks nor a "Thinking" item is
    // expected.
    Stream want = Start();
    Banner(want);
    for (int d = 1; d <= 3; ++d) want.Item("Counting ").Number(d);
    want.Line(c.message);
    EXPECT_EQ(want.bytes(), run.output);
    EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
  // An empty log has no days: no "Counting" item appears, and keeping 1 is already more than there
  // is.
  WriteFile(dir / "EMPTY.LOG", "");
  RunResult run = RunVelkor(dir.path(), {"1", "EMPTY.LOG"});
  Stream want = Start();
  Banner(want).Line(
      "Number of days specified is greater then number of days in the log file!");
  EXPECT_EQ(want.bytes(), run.output);
}

struct TrimCase {
  const char* name;
  std::vector<std::string> lines;  // the log's terminated lines
  std::string tail;                // bytes after the last line end
  // The days are those started by terminated lines, and keep must be smaller, or nothing would be
  // trimmed.
  int caller_days, keep;
  std::vector<std::string> kept;  // the lines that stay
  std::string kept_tail;          // what stays of the tail
};

std::vector<TrimCase> TrimCases() {
  // Each day has two lines here, so dropping three of the five days puts the cut at index 3 * 2 =
  // 6.
  std::vector<std::string> five = DayLines(1, 5);
  // These two lines belong to no day and go with the dropped ones. Dropping day 1 as well puts the
  // cut at 2 + 2 = 4.
  std::vector<std::string> leading = {"", "no stamp here"};
  leading.insert(leading.end(), five.begin(), five.end());
  std::vector<std::string> with_blanks = DayLines(1, 2);
  // Day 2 is at indexes 2 and 3. The new lines land at 3 and 4, between its two stamped lines, and
  // must stay with it; the second position allows for the first insertion.
  with_blanks.insert(with_blanks.begin() + 3, "");
  with_blanks.insert(with_blanks.begin() + 4, "  continuation");
  // In the last case day 6 has no line end, so it is not counted as a day and shows no progress.
  // It stays in addition to the two kept days.
  return {
      {"five days keeping two", five, "", 5, 2,
       std::vector<std::string>(five.begin() + 6, five.end()), ""},
      {"two days keeping one", DayLines(1, 2), "", 2, 1, DayLines(2, 1), ""},
      {"leading lines without a time stamp", leading, "", 5, 4,
       std::vector<std::string>(leading.begin() + 4, leading.end()), ""},
      {"empty and continuation lines inside the kept day", with_blanks, "", 2, 1,
       std::vector<std::string>(with_blanks.begin() + 2, with_blanks.end()), ""},
      {"ctrl-z at the end is dropped", five, "\x1a", 5, 2,
       std::vector<std::string>(five.begin() + 6, five.end()), ""},
      {"unterminated last line is kept", five, StampedLine(6, "newest"), 5, 2,
       std::vector<std::string>(five.begin() + 6, five.end()),
       StampedLine(6, "newest")},
  };
}

TEST(EndToEndTest, TrimsToTheLastCallerDays) {
  for (const TrimCase& c : TrimCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", CrLfLines(c.lines) + c.tail);
    RunResult run = RunVelkor(dir.path(), {std::to_string(c.keep), "MAX.LOG"});
    Stream want = Start();
    Banner(want);
    TrimProgress(want, c.lines, c.caller_days, c.keep);
    want.Line(kReduced);
    EXPECT_EQ(want.bytes(), run.output);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(CrLfLines(c.kept) + c.kept_tail, ReadFile(dir / "MAX.LOG"));
    // No temporary file may be left beside the log after a trim.
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

TEST(EndToEndTest, LogByAbsolutePathFromAnotherDirectory) {
  ScratchDir logs, elsewhere;
  WriteFile(logs / "max.log", CrLfLines(DayLines(1, 4)));
  RunResult run = RunVelkor(elsewhere.path(), {"1", logs / "max.log"});
  EXPECT_NE(std::string::npos, run.output.find(kReduced));
  EXPECT_EQ(CrLfLines(DayLines(4, 1)), ReadFile(logs / "max.log"));
  EXPECT_EQ(std::vector<std::string>{"max.log"}, logs.Names());
  // Nothing may be left in the current directory either, although the run was started there.
  EXPECT_TRUE(elsewhere.Names().empty());
}

TEST(EndToEndTest, LogKeepsItsOwnSpellingModeAndOwner) {
  // Wine gives a file the access list of its mode and the mode of its
  // access list, in which only the owner and everybody else have a say
  // (and reading lets one execute): the Windows build keeps whether others
  // may read and write the log.
  const bool windows = StartsWindowsProgram();
  // Giving a file to another owner needs root, so the owner is checked only then.
  const bool root = geteuid() == 0 && !windows;
  for (mode_t mode : {0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    WriteFile(dir / "Max.Log", CrLfLines(DayLines(1, 4)));
    chmod((dir / "Max.Log").c_str(), mode);
    if (root) {
      ASSERT_EQ(0, chown((dir / "Max.Log").c_str(), 65534, 65534));
    }
    // The name typed in capitals still finds Max.Log, and the trimmed file must carry the spelling
    // on the disk.
    RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
    EXPECT_NE(std::string::npos, run.output.find(kReduced)) << run.output;
    EXPECT_EQ(std::vector<std::string>{"Max.Log"}, dir.Names());
    struct stat info;
    ASSERT_EQ(0, stat((dir / "Max.Log").c_str(), &info));
    // The mask 06 takes the read and write bits of others: 0640 gives 0, 0604 gives 4 and 0666
    // gives 6. Elsewhere the whole mode must match, so a umask such as 022, which makes 0644 of
    // 0666, may not show in the new file.
    EXPECT_EQ(windows ? mode & 06 : mode, info.st_mode & (windows ? 06 : 07777));
    if (root) {
      EXPECT_EQ(65534u, info.st_uid);
      EXPECT_EQ(65534u, info.st_gid);
    }
  }
}

TEST(EndToEndTest, ReadOnlyLogIsKept) {
  ScratchDir dir;
  const std::string log = CrLfLines(DayLines(1, 4));
  WriteFile(dir / "MAX.LOG", log);
  // Root may write a file of mode 0444 all the same, and this test also runs as root, so the
  // refusal cannot rest on a failed open alone.
  chmod((dir / "MAX.LOG").c_str(), 0444);
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  Stream want = Start();
  Banner(want);
  // The refusal comes only after the full progress of a trim.
  TrimProgress(want, DayLines(1, 4), 4, 2);
  want.Line(kCannotUpdate);
  EXPECT_EQ(want.bytes(), run.output);
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

// The names for s from 0 to 59: both products are written one after the other, padded with "f" and
// cut to 8 characters. For s = 1, 113 and 533 give 113533ff.tmp; for s = 0 the name is
// 00ffffff.tmp.
std::vector<std::string> AllTempNames() {
  std::vector<std::string> names;
  for (int s = 0; s < 60; ++s) {
    std::string base = std::to_string(113 * s) + std::to_string(533 * s) + "ffffffff";
    names.push_back(base.substr(0, 8) + ".tmp");
  }
  return names;
}

TEST(EndToEndTest, ReadOnlyFileAtTheTemporaryName) {
  ScratchDir dir;
  const std::string log = CrLfLines(DayLines(1, 4));
  WriteFile(dir / "MAX.LOG", log);
  // The test does not know which name the run will pick, so it takes them all.
  for (const std::string& name : AllTempNames()) {
    WriteFile(dir / name, "keep me");
    chmod((dir / name).c_str(), 0444);
  }
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  Stream want = Start();
  Banner(want);
  // The temporary file is opened after the counting pass, so the counts appear but no row of
  // blanks follows them.
  for (int d = 1; d <= 4; ++d) want.Item("Counting ").Number(d);
  want.Item("DOS ERROR #").Number(75).LineEnd().Item("I cannot open >");
  const std::string prefix = want.bytes();
  // This check and the one on the size must end the test when they fail, because substr throws if
  // its start lies past the end of the string.
  ASSERT_EQ(prefix, run.output.substr(0, prefix.size()));
  const std::string rest = run.output.substr(prefix.size());
  ASSERT_EQ(17u, rest.size()) << rest;  // .\NNNNNNNN.tmp<CR LF
  EXPECT_EQ(".\\", rest.substr(0, 2));
  EXPECT_EQ("<\r\n", rest.substr(14));
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  for (const std::string& name : AllTempNames())
    EXPECT_EQ("keep me", ReadFile(dir / name));
}

TEST(EndToEndTest, DirectoryThatCannotBeWritten) {
  ScratchDir dir;
  const std::string log = CrLfLines(DayLines(1, 4));
  std::string logs = dir / "logs";
  mkdir(logs.c_str(), 0755);
  // Without root this is the log the run reads. With root the tmpfs mounted over the directory
  // hides it, so it is written again there.
  WriteFile(logs + "/MAX.LOG", log);
  bool mounted = false;
  if (geteuid() == 0) {
    // Root writes any directory; a read-only mount stops it.
    if (mount("none", logs.c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs";
    mounted = true;
    WriteFile(logs + "/MAX.LOG", log);
    // The mount has to be writable until the log is in it, and only then becomes read-only.
    ASSERT_EQ(0, mount("none", logs.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"));
  } else {
    chmod(logs.c_str(), 0555);
  }
  RunResult run = RunVelkor(dir.path(), {"2", "logs/MAX.LOG"});
  // The two setups fail for different reasons, a read-only file system and a missing permission,
  // so the number after this text is left open.
  EXPECT_NE(std::string::npos, run.output.find("DOS ERROR #")) << run.output;
  EXPECT_EQ(log, ReadFile(logs + "/MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, NamesIn(logs));
  // A directory cannot be removed while something is mounted on it, so this comes before the
  // scratch directory goes.
  if (mounted) umount(logs.c_str());
}

TEST(EndToEndTest, DiskThatFillsWhileTheKeptLinesAreWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs";
  ScratchDir dir;
  std::string logs = dir / "small";
  mkdir(logs.c_str(), 0755);
  if (mount("none", logs.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  std::vector<std::string> lines;
  for (int d = 1; d <= 4; ++d)
    for (int i = 0; i < 900; ++i)
      lines.push_back(StampedLine(d, "entry " + std::to_string(i) + std::string(60, 'x')));
  // About 300 KB, of which three quarters are kept: no room for the copy.
  const std::string log = CrLfLines(lines);
  // The log alone fits into the 512 KB, so the space runs out during the run and not here.
  WriteFile(logs + "/MAX.LOG", log);
  RunResult run = RunVelkor(dir.path(), {"3", "small/MAX.LOG"});
  const std::string tail = std::string(kCannotUpdate) + "\r\n";
  // Only the end of the output is compared, as the test does not fix how far the writing gets
  // before the disk is full.
  EXPECT_EQ(tail, run.output.substr(run.output.size() - tail.size()));
  // A copy that was cut short must neither replace the log nor stay beside it.
  EXPECT_EQ(log, ReadFile(logs + "/MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, NamesIn(logs));
  umount(logs.c_str());
}

}  // namespace
}  // namespace velkor::test_support
