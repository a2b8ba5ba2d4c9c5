// End-to-end: whatever umask the run inherits, the temporary file can be
// written and reopened, so the log is trimmed and nothing is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

/// The process's umask for as long as it lives, then the one before.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : before_(umask(mask)) {}
  ~UmaskFor() { umask(before_); }

 private:
  mode_t before_;
};

TEST(UmaskTest, NoUmaskMakesARunFailOrLeaveAFile) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: the umask";
  const std::string log = DaysLog(4, 1);
  const ExpectedRun want = ExpectRun(log, 2);
  for (mode_t mask : {0000, 0022, 0077, 0222, 0277, 0377, 0777}) {
    char name[16];
    std::snprintf(name, sizeof name, "umask %04o", static_cast<unsigned>(mask));
    SCOPED_TRACE(name);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log);
    ASSERT_EQ(0, chmod((dir / "MAX.LOG").c_str(), 0640));
    RunResult run;
    {
      UmaskFor inherited(mask);
      run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
    }
    EXPECT_TRUE(SameBytes(want.output, run.output));
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(want.log, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
    struct stat info;
    ASSERT_EQ(0, stat((dir / "MAX.LOG").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
  }
}

}  // namespace
}  // namespace velkor::test_support
