// The passes on the POSIX host, where its reads matter: the ones that
// need no host of their own run on the host in memory
// (trimming_pass_memory_test.cc).
#include "trim/trimming_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/posix/log_site_posix.h"
#include "platform/posix/syscalls.h"
#include "tests/test_support.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor {
namespace {

using test_support::ExpectRun;
using test_support::ReadFile;
using test_support::SameBytes;
using test_support::ScratchDir;
using test_support::WriteFile;
using test_logs::AwkwardLog;
using test_logs::ExpectPasses;
using test_logs::Stamped;

test_logs::PassesResult RunPasses(const std::string& path, int16_t keep) {
  test_logs::PassesResult result = test_logs::RunThePasses(path, keep, {}, DayLineCounts::kMaxBytes);
  host::posix::UnpinAll();
  result.log = ReadFile(path);
  return result;
}

// Short reads from the host (a piece of at most a few bytes per call)
// change nothing.
TEST(TrimmingPassTest, TinyHostReadsChangeNothing) {
  std::mt19937 random(77);
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  for (size_t cap : {1, 7, 4095, 4097}) {
    const std::string log = AwkwardLog(random) + AwkwardLog(random);
    SCOPED_TRACE("reads of at most " + std::to_string(cap));
    WriteFile(path, log);
    static size_t g_cap;
    g_cap = cap;
    host::posix::SyscallOverride restore;
    host::posix::Syscalls().pread = [](int fd, void* buffer, size_t count, off_t at) {
      return host::posix::RealSyscalls().pread(fd, buffer, std::min(count, g_cap), at);
    };
    const test_logs::PassesResult got = RunPasses(path, 2);
    const test_support::ExpectedRun want = ExpectPasses(log, 2);
    EXPECT_TRUE(SameBytes(want.output, got.output));
    EXPECT_TRUE(SameBytes(want.log, got.log));
  }
}

// The line that starts the first kept day at every offset around the
// boundary of the host's 256 KiB read-ahead, which the counting pass reads
// through (the reader's own block boundaries are tested on the host in
// memory).
TEST(TrimmingPassTest, DayChangeAtEveryOffsetOfTheReadAheadBoundary) {
  ScratchDir dir;
  const std::string path = dir / "MAX.LOG";
  const std::string dropped = Stamped(1, "first day") + "\r\n";
  for (size_t boundary : {size_t{256 * 1024}}) {
    for (size_t at = boundary - 20; at <= boundary + 20; ++at) {
      SCOPED_TRACE("day 2 at " + std::to_string(at));
      // Continuation lines of day 1 fill up to `at`; LF ends alternate.
      std::string log = test_logs::FillTo(dropped, at);
      ASSERT_EQ(at, log.size());
      log += Stamped(2, "kept") + "\n" + Stamped(3, "kept too") + "\r\n";
      WriteFile(path, log);
      const test_logs::PassesResult got = RunPasses(path, 2);
      const test_support::ExpectedRun want = ExpectPasses(log, 2);
      ASSERT_TRUE(SameBytes(want.output, got.output));
      ASSERT_EQ(log.substr(at), got.log);
    }
  }
}

}  // namespace
}  // namespace velkor
