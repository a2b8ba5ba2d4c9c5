#include "platform/file_buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::host {
namespace {

// A file in memory, read as the host would read it.
auto ReadsFrom(const std::string& file, int* calls) {
  return [&file, calls](char* into, size_t count, int64_t offset, int64_t* got) {
    ++*calls;
    const size_t from = std::min(file.size(), static_cast<size_t>(offset));
    const size_t n = std::min(count, file.size() - from);
    file.copy(into, n, from);
    *got = static_cast<int64_t>(n);
    return static_cast<int>(kNoError);
  };
}

TEST(FileBuffersTest, AppendStartsAtTheFirstCtrlZOfTheLastBytes) {
  const std::string z(1, '\x1a');
  struct Case {
    std::string file;
    int64_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"abc" + z, 3},
      {"a" + z + "b" + z, 1},
      {std::string(200, 'x') + z, 200},
      // A Ctrl-Z further back than the last 128 bytes is not looked at.
      {z + std::string(128, 'x'), 129},
      {z + std::string(127, 'x'), 0},
  };
  for (const Case& c : cases) {
    int calls = 0;
    int64_t position = -1;
    ASSERT_EQ(0, AppendPosition(static_cast<int64_t>(c.file.size()),
                                ReadsFrom(c.file, &calls), &position));
    EXPECT_EQ(c.expected, position) << c.file.size();
  }
}

TEST(FileBuffersTest, WritesAreGatheredAndLargeOnesGoStraightThrough) {
  WriteBehind behind;
  behind.data.reset(new char[8]);
  behind.capacity = 8;
  std::vector<std::string> writes;
  auto write = [&](const char* data, size_t count) {
    writes.emplace_back(data, count);
    return static_cast<int>(kNoError);
  };
  ASSERT_EQ(0, GatherWrite(behind, "abc", 3, write));
  ASSERT_EQ(0, GatherWrite(behind, "defgh", 5, write));
  EXPECT_TRUE(writes.empty());
  ASSERT_EQ(0, GatherWrite(behind, "i", 1, write));
  ASSERT_EQ(0, GatherWrite(behind, "0123456789", 10, write));
  ASSERT_EQ(0, FlushGathered(behind, write));
  EXPECT_EQ((std::vector<std::string>{"abcdefgh", "i", "0123456789"}), writes);
  WriteBehind none;
  ASSERT_EQ(0, GatherWrite(none, "x", 1, write));
  EXPECT_EQ("x", writes.back());
}

// A write of half the buffer or more that finds it empty is not copied
// into it: a block that a copy laid out in its own buffer goes out from
// there.
TEST(FileBuffersTest, LargeWriteIntoAnEmptyBufferGoesStraightThrough) {
  WriteBehind behind;
  behind.data.reset(new char[8]);
  behind.capacity = 8;
  std::vector<const char*> sources;
  auto write = [&](const char* data, size_t) {
    sources.push_back(data);
    return static_cast<int>(kNoError);
  };
  const char block[] = "12345678";
  ASSERT_EQ(0, GatherWrite(behind, block, 8, write));
  ASSERT_EQ(0, GatherWrite(behind, block, 4, write));
  ASSERT_EQ(0, GatherWrite(behind, block, 3, write));  // below half: gathered
  EXPECT_EQ((std::vector<const char*>{block, block}), sources);
  EXPECT_EQ(3u, behind.used);
}

}  // namespace
}  // namespace velkor::host
