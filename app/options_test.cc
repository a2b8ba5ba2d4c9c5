/*
 * Runs tables of argument lists through ReadOptions and of texts through ReadWaitSeconds, and
 * checks the help lines for width and content. The lists are given as already separated words
 * without the program's name, so a blank inside a word is part of it. The first table covers the
 * switches and the question whether options are in use; the next two cover options with a value.
 * SCOPED_TRACE names the failing row, since the rows of a table share one loop.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(ReadOptionsTest, Cases) {
  using Words = std::vector<std::string>;
  struct Case {
    Words args;
    bool help, version, quiet, dry_run, any;
    // Holds only the first unknown word: the row with "-qz" and "-y" expects "-qz".
    std::string unknown;
    // Empty when `any` is false, even for {"30", "MAX.LOG"}, because ReadOptions then returns
    // before it sorts the words.
    Words operands;
  } cases[] = {
      {{}, false, false, false, false, false, "", {}},
      {{"30", "MAX.LOG"}, false, false, false, false, false, "", {}},
      {{"-q", "30", "MAX.LOG"}, false, false, true, false, true, "", {"30", "MAX.LOG"}},
      {{"-q", "-n", "30", "MAX.LOG"}, false, false, true, true, true, "", {"30", "MAX.LOG"}},
      {{"-qn", "30"}, false, false, true, true, true, "", {"30"}},
      {{"--quiet", "--dry-run", "1", "L"}, false, false, true, true, true, "", {"1", "L"}},
      {{"-h"}, true, false, false, false, true, "", {}},
      {{"--help"}, true, false, false, false, true, "", {}},
      {{"-V"}, false, true, false, false, true, "", {}},
      {{"--version"}, false, true, false, false, true, "", {}},
      // Options are read in the case typed.
      {{"-v", "30", "L"}, false, false, false, false, true, "-v", {"30", "L"}},
      {{"-Q", "30", "L"}, false, false, false, false, true, "-Q", {"30", "L"}},
      {{"-qz", "-y", "30", "L"}, false, false, false, false, true, "-qz", {"30", "L"}},
      {{"--quite", "30", "L"}, false, false, false, false, true, "--quite", {"30", "L"}},
      {{"--quiet=1", "30", "L"}, false, false, false, false, true, "--quiet=1", {"30", "L"}},
      {{"-q 30", "L"}, false, false, false, false, true, "-q 30", {"L"}},
      // Words that a number of days may start with are no options.
      {{"-5", "MAX.LOG"}, false, false, false, false, false, "", {}},
      {{"-.5", "MAX.LOG"}, false, false, false, false, false, "", {}},
      {{"-", "MAX.LOG"}, false, false, false, false, false, "", {}},
      // "--" ends the options; every word after it is an operand.
      {{"--", "-q", "30"}, false, false, false, false, true, "", {"-q", "30"}},
      {{"-q", "--", "30", "-n", "--"}, false, false, true, false, true, "", {"30", "-n", "--"}},
      // Options after the logs count, and so do several logs.
      {{"30", "a.log", "-q"}, false, false, true, false, true, "", {"30", "a.log"}},
      {{"30", "a.log", "b.log", "-n", "c.log"}, false, false, false, true, true, "",
       {"30", "a.log", "b.log", "c.log"}},
      {{"-q", "30", "-n", "a.log"}, false, false, true, true, true, "", {"30", "a.log"}},
      // The second word alone is the plain command line's log, whatever it is.
      {{"30", "-q"}, false, false, false, false, false, "", {}},
      {{"30", "-q", "L"}, false, false, false, false, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramOptions o = ReadOptions(c.args);
    EXPECT_EQ(c.help, o.help);
    EXPECT_EQ(c.version, o.version);
    // The "-qz" row expects false here: a group with one unknown letter sets none of its switches.
    EXPECT_EQ(c.quiet, o.quiet);
    EXPECT_EQ(c.dry_run, o.dry_run);
    EXPECT_EQ(c.any, o.any);
    EXPECT_EQ(c.unknown, o.unknown);
    EXPECT_EQ(c.operands, o.operands);
  }
}

// A word after --archive is its value even if it looks like an option: "-x" becomes the archive
// and is not reported as unknown. After the end mark "--", though, "--archive" is itself a plain
// operand.
TEST(ReadOptionsTest, ArchiveTakesTheNextWordAsTyped) {
  using Words = std::vector<std::string>;
  struct Case {
    Words args;
    // An absent value and an empty one give the same result, an empty archive with "--archive" in
    // missing_value.
    std::string archive, missing_value, unknown;
    Words operands;
  } cases[] = {
      {{"--archive", "old.log", "30", "MAX.LOG"}, "old.log", "", "", {"30", "MAX.LOG"}},
      {{"30", "L", "--archive", "%n-%Y.gz", "-q"}, "%n-%Y.gz", "", "", {"30", "L"}},
      {{"--archive=Old.%m", "30", "L"}, "Old.%m", "", "", {"30", "L"}},
      {{"-q", "--archive", "-x", "30", "L"}, "-x", "", "", {"30", "L"}},
      {{"--archive"}, "", "--archive", "", {}},
      {{"--archive="}, "", "--archive", "", {}},
      {{"--archive", ""}, "", "--archive", "", {}},
      {{"--archives", "x", "30", "L"}, "", "", "--archives", {"x", "30", "L"}},
      {{"--", "--archive", "x"}, "", "", "", {"--archive", "x"}},
  };
  for (const Case& c : cases) {
    // Only the first two words go into the trace; the size checks keep a shorter list from being
    // read past its end.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProgramOptions o = ReadOptions(c.args);
    EXPECT_TRUE(o.any);
    EXPECT_EQ(c.archive, o.archive);
    EXPECT_EQ(c.missing_value, o.missing_value);
    EXPECT_EQ(c.unknown, o.unknown);
    EXPECT_EQ(c.operands, o.operands);
  }
}

// Values are stored untouched: the ':' in "run/a:b:usr1" is not split off here, and of two
// --signal options the later "p2" replaces "p1".
TEST(ReadOptionsTest, WaitAndSignalTakeTheirValuesAsTyped) {
  using Words = std::vector<std::string>;
  struct Case {
    Words args;
    // With {"--wait", "", "--signal"} both options lack a value, and missing_value keeps the
    // first, "--wait".
    std::string wait, signal, archive, missing_value;
    Words operands;
  } cases[] = {
      {{"--wait", "5", "30", "L"}, "5", "", "", "", {"30", "L"}},
      {{"--wait=0", "30", "L"}, "0", "", "", "", {"30", "L"}},
      // The typed spelling of a path is kept, ':' and all.
      {{"--signal", "/Run/Mailer.PID", "14", "Mailer.Log"}, "", "/Run/Mailer.PID", "", "",
       {"14", "Mailer.Log"}},
      {{"14", "L", "--signal=run/a:b:usr1"}, "", "run/a:b:usr1", "", "", {"14", "L"}},
      {{"--signal", "-q", "30", "L"}, "", "-q", "", "", {"30", "L"}},
      {{"--signal", "p1", "--wait", "9", "--archive", "A", "--signal", "p2", "3", "L"}, "9", "p2",
       "A", "", {"3", "L"}},
      {{"30", "L", "--wait"}, "", "", "", "--wait", {"30", "L"}},
      {{"--signal=", "30", "L"}, "", "", "", "--signal", {"30", "L"}},
      {{"--wait", "", "--signal"}, "", "", "", "--wait", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramOptions o = ReadOptions(c.args);
    EXPECT_TRUE(o.any);
    EXPECT_EQ(c.wait, o.wait);
    EXPECT_EQ(c.signal, o.signal);
    EXPECT_EQ(c.archive, o.archive);
    EXPECT_EQ(c.missing_value, o.missing_value);
    EXPECT_EQ("", o.unknown);
    EXPECT_EQ(c.operands, o.operands);
  }
  // Option names are whole: "--waits" and "--signals" name no option.
  EXPECT_EQ("--waits", ReadOptions({"--waits", "5", "30", "L"}).unknown);
  EXPECT_EQ("--signals=x", ReadOptions({"--signals=x", "30", "L"}).unknown);
}

// The limit is tested after each digit: "3601" passes at 360 and fails at 3601, while
// "99999999999" ends at its fourth digit, long before an int could overflow. Leading zeros add
// nothing, so "007" is 7.
TEST(ReadWaitSecondsTest, PlainDecimalFromZeroTo3600) {
  struct Case {
    std::string text;
    // An empty optional means refused, which keeps it apart from the valid 0.
    std::optional<int> seconds;
  } cases[] = {
      {"0", 0},           {"30", 30},          {"3600", 3600},     {"007", 7},
      {"3601", {}},       {"99999999999", {}}, {"", {}},           {"+5", {}},
      {"-1", {}},         {" 5", {}},          {"5 ", {}},         {"1e3", {}},
      {"5s", {}},         {"&H10", {}},        {"2.5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.seconds, ReadWaitSeconds(c.text));
  }
}

TEST(OptionLinesTest, FitTheScreenAndNameEveryOption) {
  std::string all;
  for (const std::string& line : OptionLines()) {
    // The same 79 columns as the framed usage screen; these lines are plain ASCII, so bytes and
    // columns agree.
    EXPECT_LE(line.size(), 79u) << line;
    // The line break keeps a name from being found across the end of one line and the start of the
    // next.
    all += line + "\n";
  }
  for (const char* option : {"-h, --help", "-V, --version", "-q, --quiet", "-n, --dry-run",
                             "--archive FILE", "--signal PIDFILE[:SIG]", "--wait SECONDS"})
    EXPECT_NE(std::string::npos, all.find(option)) << option;
}

}  // namespace
}  // namespace velkor
