// End-to-end: a name found on the host that holds terminal controls (ESC
// and OSC sequences, a bell) reaches neither the redirected stream nor the
// line of a quiet run on standard error as raw bytes: each control byte
// shows as \ooo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "trim/temp_name.h"

namespace velkor::test_support {
namespace {

// A user and group that no file of the machine belongs to.
constexpr uid_t kNeighbour = 4321;

// A directory name that sets the window's title and clears the screen.
const std::string kHostileDir = "evil\x1b]0;owned\x07\x1b[2J";
const std::string kShownDir = "evil\\033]0;owned\\007\\033[2J";


/// True when `bytes` holds a control byte other than those of line ends.
bool HoldsControls(const std::string& bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F) return true;
  }
  return false;
}

// A neighbour who may write the log's directory points the log into a
// directory of theirs whose name holds terminal controls, and blocks every
// temporary name there: the message that names the temporary file built
// from the link's target shows those bytes escaped.
TEST(ControlBytesTest, AFollowedLinksTemporaryNameShowsItsControlsEscaped) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: control bytes in names";
  ScratchDir dir;
  const std::string target = dir / kHostileDir;
  ASSERT_EQ(0, mkdir(target.c_str(), 0777));
  std::string log;
  for (int day = 1; day <= 4; ++day)
    log += "+ " + std::to_string(10 + day) + " Dec 12:00:00 MAX  entry\r\n";
  WriteFile(target + "/max.log", log);
  // Every temporary name is taken by something that is no regular file.
  for (int s = 0; s < 60; ++s) ASSERT_EQ(0, mkdir((target + "/" + TempBaseName(s)).c_str(), 0700));
  ASSERT_EQ(0, symlink((kHostileDir + "/max.log").c_str(), (dir / "max.log").c_str()));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    ASSERT_EQ(0, chown(target.c_str(), kNeighbour, kNeighbour));
    ASSERT_EQ(0, lchown((dir / "max.log").c_str(), kNeighbour, kNeighbour));
  }
  const std::string shown_temp_dir = dir.path() + "/" + kShownDir + "/";

  Streams plain = RunVelkorBoth(dir.path(), {"2", "max.log"});
  EXPECT_NE(std::string::npos,
            plain.out.find("DOS ERROR # 75 \r\nI cannot open >" + shown_temp_dir))
      << plain.out;
  EXPECT_FALSE(HoldsControls(plain.out)) << plain.out;

  Streams quiet = RunVelkorBoth(dir.path(), {"-q", "2", "max.log"});
  EXPECT_EQ(1, quiet.exit_status);
  EXPECT_EQ("", quiet.out);
  EXPECT_EQ(0u, quiet.err.find("velkor: max.log: cannot create the temporary file " +
                                shown_temp_dir))
      << quiet.err;
  EXPECT_FALSE(HoldsControls(quiet.err)) << quiet.err;
  EXPECT_EQ(log, ReadFile(target + "/max.log"));
}

// A typed name may come from a shell's wildcard, which other users can
// make match a name of theirs: the stream, and the line of a quiet run
// (which cron may mail to a terminal), both show its controls escaped.
TEST(ControlBytesTest, ATypedNameIsEscapedInEveryStream) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: control bytes in names";
  ScratchDir dir;
  const struct {
    std::string name;
    std::string upper;  // as the stream shows it
    std::string shown;  // as the quiet line shows it
  } cases[] = {
      {"\x1b[2J\x1b]0;x\x07.log", "\\033[2J\\033]0;X\\007.LOG", "\\033[2J\\033]0;x\\007.log"},
      {"plain.log", "PLAIN.LOG", "plain.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Streams plain = RunVelkorBoth(dir.path(), {"2", c.name});
    EXPECT_EQ("\r\n\r\n" + c.upper + " not found!\r\n", plain.out);
    Streams quiet = RunVelkorBoth(dir.path(), {"-q", "2", c.name});
    EXPECT_EQ("velkor: " + c.shown + ": not found\n", quiet.err);
  }
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace velkor::test_support
