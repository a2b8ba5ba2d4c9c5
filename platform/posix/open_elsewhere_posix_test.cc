#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/posix/scratch_dir_for_tests.h"

namespace velkor::host::posix {
namespace {

// A child process that holds `path` open with `flags` until it is let go.
class Holder {
 public:
  Holder(const std::string& path, int flags) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      const int fd = open(path.c_str(), flags);
      char byte = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      // Wait until the parent closes its end.
      const ssize_t ignored = read(release_[0], &byte, 1);
      (void)ignored;
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char byte = 0;
    opened_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~Holder() {
    close(release_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool opened_ = false;
};

struct HolderCase {
  int flags;
  int expected;
};

class OpenElsewhereTest : public testing::TestWithParam<HolderCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(OpenElsewhereTest, RefusesOnlyWhenAnotherProcessMayWrite) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  WriteFile(dir_ / "max.log", "x");
  EXPECT_EQ(0, CheckNotOpenForWritingElsewhere(dir_ / "MAX.LOG"));
  Holder holder(dir_ / "max.log", GetParam().flags);
  ASSERT_TRUE(holder.opened());
  EXPECT_EQ(GetParam().expected,
            CheckNotOpenForWritingElsewhere(dir_ / "MAX.LOG"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenElsewhereTest,
    testing::Values(HolderCase{O_WRONLY | O_APPEND, kPermissionDenied},
                    HolderCase{O_RDWR, kPermissionDenied},
                    HolderCase{O_RDONLY, kNoError}));

TEST(OpenElsewhereOwnTest, TheProgramsOwnDescriptorsDoNotCount) {
  ScratchDir dir;
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForAppend(dir / "max.log", &number));
  EXPECT_EQ(0, CheckNotOpenForWritingElsewhere(dir / "max.log"));
  EXPECT_EQ(0, CheckNotOpenForWritingElsewhere(dir / "missing.log"));
  CloseAllFiles();
}

}  // namespace
}  // namespace velkor::host::posix
