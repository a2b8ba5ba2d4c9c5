// The writer on the POSIX host, whose write-behind gathers small writes;
// the writer's own rules are tested on the host in memory
// (temp_writer_memory_test.cc).
#include "blockio/temp_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/open_files.h"
#include "platform/posix/syscalls.h"
#include "tests/test_support.h"

namespace velkor {
namespace {

using test_support::ReadFile;
using test_support::ScratchDir;

// Sizes of the writes the host was asked for, through the syscall table.
std::vector<size_t>* g_writes = nullptr;
ssize_t CountingWrite(int fd, const void* data, size_t count) {
  if (g_writes != nullptr) g_writes->push_back(count);
  return host::posix::RealSyscalls().write(fd, data, count);
}

class TempWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_writes = &writes_;
    host::posix::Syscalls().write = CountingWrite;
    // Each request of the writer reaches the file as one write.
    saved_write_behind_ = host::WriteBehindBytes();
    host::SetWriteBehindBytes(0);
  }
  void TearDown() override {
    g_writes = nullptr;
    host::SetWriteBehindBytes(saved_write_behind_);
  }

  size_t saved_write_behind_ = 0;

  void WriteAll(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) writer_.WriteTempLine(path_, text);
    writer_.WriteTempLine("", "");
  }

  host::posix::SyscallOverride restore_;
  std::vector<size_t> writes_;
  ScratchDir dir_;
  std::string path_ = dir_ / "00ffffff.tmp";
  ErrorTrap trap_;
  TempWriter writer_{trap_};
};

TEST_F(TempWriterTest, GatheredWritesGiveTheSameFile) {
  host::SetWriteBehindBytes(256 * 1024);
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(std::string(static_cast<size_t>(i % 97), 'a' + i % 26));
    want += texts.back() + "\r\n";
  }
  WriteAll(texts);
  EXPECT_EQ(want, ReadFile(path_));
  EXPECT_LT(writes_.size(), 10u);  // about 1 MB in 256 KiB writes
  EXPECT_EQ(0, trap_.LastError());
}

TEST_F(TempWriterTest, GatheredWritesStillReportAFullDisk) {
  host::SetWriteBehindBytes(256 * 1024);
  host::posix::Syscalls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  for (int i = 0; i < 100; ++i) writer_.WriteTempLine(path_, std::string(100, 'x'));
  writer_.WriteTempLine("", "");
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_EQ(0, writer_.state().FileNumber);
}

// A block that a copy laid out in its own buffer reaches the file in one
// write of its own, not through the host's write-behind.
TEST_F(TempWriterTest, ABlockPassesTheWriteBehind) {
  host::SetWriteBehindBytes(256 * 1024);
  const std::string block(256 * 1024, 'k');
  writer_.WriteTempBlock(path_, block.data(), block.size());
  writer_.WriteTempBlock(path_, block.data(), block.size() / 2);
  EXPECT_EQ((std::vector<size_t>{block.size(), block.size() / 2}), writes_);
  writer_.WriteTempLine("", "");
  EXPECT_EQ(block + block.substr(0, block.size() / 2), ReadFile(path_));
  EXPECT_EQ(0, trap_.LastError());
}

}  // namespace
}  // namespace velkor
