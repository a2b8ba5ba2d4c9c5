// The passes on the POSIX host when its reads come back short: pread may
// give fewer bytes than asked for, and the host reads on until it has them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/posix/syscalls.h"
#include "tests/test_support.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor {
namespace {

using test_support::ReadFile;
using test_support::SameBytes;
using test_support::ScratchDir;
using test_support::WriteFile;

// Short reads from the host (a piece of at most a few bytes per call)
// change nothing.
TEST(ShortReadsPosixTest, TinyHostReadsChangeNothing) {
  std::mt19937 random(77);
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  for (size_t cap : {1, 7, 4095, 4097}) {
    const std::string log = test_logs::AwkwardLog(random) + test_logs::AwkwardLog(random);
    SCOPED_TRACE("reads of at most " + std::to_string(cap));
    WriteFile(path, log);
    static size_t g_cap;
    g_cap = cap;
    host::posix::SyscallOverride restore;
    host::posix::Syscalls().pread = [](int fd, void* buffer, size_t count, off_t at) {
      return host::posix::RealSyscalls().pread(fd, buffer, std::min(count, g_cap), at);
    };
    test_logs::PassesResult got =
        test_logs::RunThePasses(path, 2, {}, DayLineCounts::kMaxBytes);
    got.log = ReadFile(path);
    const test_support::ExpectedRun want = test_logs::ExpectPasses(log, 2);
    EXPECT_TRUE(SameBytes(want.output, got.output));
    EXPECT_TRUE(SameBytes(want.log, got.log));
  }
}

}  // namespace
}  // namespace velkor
