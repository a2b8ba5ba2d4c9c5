// The writer on the POSIX host, whose write-behind gathers small writes;
// the writer's own rules are tested on the host in memory
// (temp_writer_memory_test.cc).
#include "blockio/temp_writer.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/log_site.h"
#include "platform/open_files.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"
#include "tests/test_support.h"

namespace velkor {
namespace {

using host::posix::ScratchDir;
using test_support::ReadFile;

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

  /// Finds a log in the scratch directory and gives the writer its
  /// temporary file, open for appending.
  void OpenTemp() {
    test_support::WriteFile(dir_ / "max.log", "log\r\n");
    ASSERT_EQ(0, host::PinLog(dir_ / "max.log", &site_));
    host::FileNumber made = 0;
    ASSERT_EQ(0, site_->CreateTemp(path_, &made));
    ASSERT_EQ(0, host::CloseFile(made));
    host::FileNumber temp = 0;
    ASSERT_EQ(0, site_->OpenTemp(host::OpenKind::kAppend, &temp));
    writer_.WriteTo(temp);
    writes_.clear();
  }

  host::posix::SyscallOverride restore_;
  std::vector<size_t> writes_;
  ScratchDir dir_;
  std::string path_ = dir_ / "00ffffff.tmp";
  std::unique_ptr<host::LogSite> site_;
  ErrorTrap trap_;
  TempWriter writer_{trap_};
};

// A full disk met where the host hands its gathered writes to the file
// is still reported, and the number is closed.
TEST_F(TempWriterTest, AFullDiskBehindTheWriteBehindIsReported) {
  host::SetWriteBehindBytes(256 * 1024);
  OpenTemp();
  host::posix::Syscalls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  const std::string block(300 * 1024, 'x');
  writer_.WriteTempBlock(block.data(), block.size());
  writer_.Close();
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_EQ(0, writer_.file_number());
}

// A block that a copy laid out in its own buffer reaches the file in one
// write of its own, not through the host's write-behind.
TEST_F(TempWriterTest, ABlockPassesTheWriteBehind) {
  host::SetWriteBehindBytes(256 * 1024);
  OpenTemp();
  const std::string block(256 * 1024, 'k');
  writer_.WriteTempBlock(block.data(), block.size());
  writer_.WriteTempBlock(block.data(), block.size() / 2);
  EXPECT_EQ((std::vector<size_t>{block.size(), block.size() / 2}), writes_);
  writer_.Close();
  EXPECT_EQ(block + block.substr(0, block.size() / 2), ReadFile(path_));
  EXPECT_EQ(0, trap_.LastError());
}

}  // namespace
}  // namespace velkor
