// End-to-end: a log with holes (stretches its file system keeps as none,
// which read as zero bytes), up to one that a neighbour who may write it
// made 8 EiB long: the run's cost follows the data, not the apparent size,
// the output is what reading every zero would give, and a hole in the kept
// part stays a hole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

// The longest a file may be on Linux: 8 EiB less one byte.
constexpr int64_t kLongest = INT64_MAX;
// A run that takes longer than this follows the holes byte by byte.
constexpr unsigned kSecondsAllowed = 60;

/// A folder on a file system that reports holes and takes files of 8 EiB
/// (tmpfs does; ext4 stops at 16 TiB), removed with what it holds.
class SparseDir {
 public:
  SparseDir() {
    char pattern[] = "/dev/shm/velkor-sparse-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~SparseDir() {
    if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
  }
  /// Empty when no such file system could be had, with the reason.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Day(int day, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "+ " + std::to_string(day) + " Dec 12:00:00 MAX  entry " + std::to_string(i) +
            " of the board's caller log\r\n";
  return text;
}

/// Writes `pieces` to `path`, each piece's text followed by a hole of its
/// length (0 for none): the file is as long as all of them together.
bool WriteSparse(const std::string& path,
                 const std::vector<std::pair<std::string, int64_t>>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  int64_t at = 0;
  bool ok = true;
  for (const auto& [text, hole] : pieces) {
    ok = ok && pwrite(fd, text.data(), text.size(), at) == static_cast<ssize_t>(text.size());
    at += static_cast<int64_t>(text.size()) + hole;
  }
  ok = ok && ftruncate(fd, at) == 0;
  close(fd);
  return ok;
}

/// The same bytes with every hole written out as zeros: the log the run
/// must treat the sparse one as, where the holes are short enough to hold.
std::string Dense(const std::vector<std::pair<std::string, int64_t>>& pieces) {
  std::string bytes;
  for (const auto& [text, hole] : pieces) bytes += text + std::string(static_cast<size_t>(hole), '\0');
  return bytes;
}

std::string ReadAt(const std::string& path, int64_t at, size_t count) {
  std::string bytes(count, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), count, at);
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

/// Why logs of 8 EiB cannot be tried in `dir`, or empty when they can.
std::string NoLongestLogs(const SparseDir& dir) {
  if (StartsWindowsProgram()) return "POSIX only: holes";
  if (dir.path().empty()) return "no folder could be made in /dev/shm (tmpfs)";
  if (!WriteSparse(dir / "probe", {{"x", kLongest - 1}})) return "/dev/shm takes no file of 8 EiB";
  unlink((dir / "probe").c_str());
  return "";
}

TEST(SparseLogTest, TheCostFollowsTheDataAndHolesStayHoles) {
  SparseDir dir;
  if (const std::string why = NoLongestLogs(dir); !why.empty()) GTEST_SKIP() << why;
  std::string days;
  for (int day = 1; day <= 20; ++day) days += Day(day, 900);  // about 1 MB
  ASSERT_GT(days.size(), 1000000u);
  const std::string later = Day(22, 3) + Day(23, 3);
  struct Layout {
    const char* what;
    // The log's pieces, each a text and a hole after it; the last hole of
    // the big log runs to 8 EiB.
    std::vector<std::pair<std::string, int64_t>> small;
    std::vector<std::pair<std::string, int64_t>> big;
  } layouts[] = {
      {"1 MB of entries, then a hole up to 8 EiB", {{days, 300}}, {{days, kLongest - static_cast<int64_t>(days.size())}}},
      {"a hole of 1 TiB inside a kept line",
       {{days + "+ 21 Dec 12:00:00 MAX  begins", 5000}, {" ends\r\n" + later, 0}},
       {{days + "+ 21 Dec 12:00:00 MAX  begins", int64_t{1} << 40}, {" ends\r\n" + later, 0}}},
      {"a hole of 1 TiB that begins a dropped line",
       {{Day(1, 5), 5000}, {"quiet\r\n" + days + later, 0}},
       {{Day(1, 5), int64_t{1} << 40}, {"quiet\r\n" + days + later, 0}}},
      {"holes that begin lines and lie after line ends",
       {{Day(1, 5) + "\r", 9000}, {"\r\n" + Day(2, 3) + "\n", 9000}, {"x\r\n" + days, 0}},
       {{Day(1, 5) + "\r", int64_t{1} << 30}, {"\r\n" + Day(2, 3) + "\n", int64_t{1} << 35},
        {"x\r\n" + days, 0}}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const std::string small = Dense(layout.small);
    const ExpectedRun want = ExpectRun(small, 3);
    ASSERT_TRUE(WriteSparse(dir / "MAX.LOG", layout.big));
    RunResult run = RunVelkorWithin(dir.path(), {"3", "MAX.LOG"}, kSecondsAllowed);
    ASSERT_EQ(0, run.exit_status) << "it did not finish within " << kSecondsAllowed << " s";
    EXPECT_TRUE(SameBytes(want.output, run.output));
    // The trimmed log is the small one's, with each hole as long as it was:
    // each piece of the kept part is compared where it lands.
    const std::string trimmed = dir / "MAX.LOG";
    const int64_t kept_from = static_cast<int64_t>(small.size() - want.log.size());
    int64_t small_at = 0;
    int64_t longer = 0;  // how much further on the trimmed log is than the small one's
    for (size_t i = 0; i < layout.small.size(); ++i) {
      const std::string& text = layout.small[i].first;
      const int64_t hole = layout.small[i].second;
      const int64_t big_hole = layout.big[i].second;
      // Stretches of the small log, [from, from + size), mapped onto the trimmed log.
      auto compare = [&](int64_t from, int64_t size, int64_t big_from) {
        const int64_t start = std::max(from, kept_from);
        const int64_t end = from + size;
        if (start >= end) return;
        EXPECT_TRUE(SameBytes(want.log.substr(static_cast<size_t>(start - kept_from),
                                              static_cast<size_t>(end - start)),
                              ReadAt(trimmed, start - kept_from + longer + (big_from - from),
                                     static_cast<size_t>(end - start))));
      };
      compare(small_at, static_cast<int64_t>(text.size()), small_at);
      const int64_t hole_at = small_at + static_cast<int64_t>(text.size());
      if (hole > 0 && hole_at >= kept_from) {
        // The hole's first and last bytes, as the small log's show them.
        compare(hole_at, std::min<int64_t>(hole, 64), hole_at);
        compare(hole_at + hole - 64, 64, hole_at + big_hole - 64);
        longer += big_hole - hole;
      }
      small_at = hole_at + hole;
    }
    struct stat info;
    ASSERT_EQ(0, stat(trimmed.c_str(), &info));
    EXPECT_EQ(static_cast<int64_t>(want.log.size()) + longer, static_cast<int64_t>(info.st_size));
    EXPECT_LT(info.st_blocks * 512, 64 << 20) << "a hole was written out";
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, NamesIn(dir.path()));
  }
}

// Quiet, the log is looked at from its end first: a hole of 8 EiB after the
// entries is no line that scan could wait for the end of. It gives up and
// the log is counted from its start; the run ends in time and leaves what
// the run with its output in a pipe leaves.
TEST(SparseLogTest, AQuietRunIsNotHeldUpByAHoleAtTheEnd) {
  SparseDir dir;
  if (const std::string why = NoLongestLogs(dir); !why.empty()) GTEST_SKIP() << why;
  std::string days;
  for (int day = 11; day <= 16; ++day) days += Day(day, 50);
  const std::vector<std::pair<std::string, int64_t>> big = {
      {days, kLongest - static_cast<int64_t>(days.size())}};
  struct Left {
    int64_t size = 0;
    std::string head;
  };
  auto trim = [&](const std::vector<std::string>& args) {
    Left left;
    EXPECT_TRUE(WriteSparse(dir / "MAX.LOG", big));
    const RunResult run = RunVelkorWithin(dir.path(), args, kSecondsAllowed);
    EXPECT_EQ(0, run.exit_status) << "it did not finish within " << kSecondsAllowed << " s";
    struct stat info;
    EXPECT_EQ(0, stat((dir / "MAX.LOG").c_str(), &info));
    left.size = static_cast<int64_t>(info.st_size);
    left.head = ReadAt(dir / "MAX.LOG", 0, 4096);
    EXPECT_LT(info.st_blocks * 512, 64 << 20) << "a hole was written out";
    return left;
  };
  const Left forward = trim({"3", "MAX.LOG"});
  const Left quiet = trim({"-q", "3", "MAX.LOG"});
  EXPECT_EQ(forward.size, quiet.size);
  EXPECT_TRUE(SameBytes(forward.head, quiet.head));
  EXPECT_EQ(0u, forward.head.find(Day(14, 50)));
}

}  // namespace
}  // namespace velkor::test_support
