#include "blockio/temp_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/files_posix.h"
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
    saved_write_behind_ = host::posix::WriteBehindBytes();
    host::posix::SetWriteBehindBytes(0);
  }
  void TearDown() override {
    g_writes = nullptr;
    host::posix::SetWriteBehindBytes(saved_write_behind_);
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

TEST_F(TempWriterTest, EachTextGetsTheEndItHad) {
  // A lone-LF line gets LF alone, a piece of a long line nothing; the bytes
  // still leave in one write, and a piece fills the buffer exactly.
  const std::string block(4096, 'p');
  writer_.WriteTempLine(path_, "a", LineEnd::kCr);
  writer_.WriteTempLine(path_, "b", LineEnd::kLf);
  writer_.WriteTempLine(path_, "", LineEnd::kLf);
  writer_.WriteTempLine(path_, "c", LineEnd::kNone);
  writer_.WriteTempLine(path_, "d", LineEnd::kLf);
  writer_.WriteTempLine(path_, block, LineEnd::kNone);
  writer_.WriteTempLine(path_, "", LineEnd::kCr);
  writer_.WriteTempLine("", "");
  EXPECT_EQ("a\r\nb\n\ncd\n" + block + "\r\n", ReadFile(path_));
  EXPECT_EQ((std::vector<size_t>{9, 4096, 2}), writes_);
  EXPECT_EQ(0, trap_.LastError());
}

TEST_F(TempWriterTest, EachTextGetsCrLf) {
  WriteAll({"abc", "", "d"});
  EXPECT_EQ("abc\r\n\r\nd\r\n", ReadFile(path_));
  EXPECT_EQ(std::vector<size_t>{10}, writes_);
  EXPECT_EQ(0, trap_.LastError());
  EXPECT_EQ(0, writer_.state().FileNumber);
}

TEST_F(TempWriterTest, OneWritePerFullBuffer) {
  // 4000 bytes, then an entry of 96 that fills the buffer exactly: no
  // write yet; the next entry flushes all 4096 first.
  WriteAll({std::string(3998, 'a'), std::string(94, 'b'), "c"});
  EXPECT_EQ((std::vector<size_t>{4096, 3}), writes_);
  EXPECT_EQ(std::string(3998, 'a') + "\r\n" + std::string(94, 'b') +
                "\r\nc\r\n",
            ReadFile(path_));
}

TEST_F(TempWriterTest, EntryOfExactlyTheBufferSize) {
  WriteAll({"x", std::string(4094, 'y')});
  EXPECT_EQ((std::vector<size_t>{3, 4096}), writes_);
}

TEST_F(TempWriterTest, TextLongerThanTheBufferReachesTheFileWhole) {
  const std::string big(10000, 'z');
  WriteAll({"x", big, "y"});
  EXPECT_EQ("x\r\n" + big + "\r\ny\r\n", ReadFile(path_));
  EXPECT_EQ(0, trap_.LastError());
}

TEST_F(TempWriterTest, ContentIsTheConcatenationWhateverTheBoundaries) {
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(std::string(static_cast<size_t>(i * 7 % 300), 'a' + i % 26));
    want += texts.back() + "\r\n";
  }
  WriteAll(texts);
  EXPECT_EQ(want, ReadFile(path_));
  for (size_t size : writes_) EXPECT_LE(size, 4096u);
}

TEST_F(TempWriterTest, FurtherCallsIgnoreTheirPath) {
  writer_.WriteTempLine(path_, "one");
  writer_.WriteTempLine(dir_ / "OTHER.TMP", "two");
  writer_.WriteTempLine("", "");
  EXPECT_EQ("one\r\ntwo\r\n", ReadFile(path_));
  EXPECT_FALSE(test_support::FileExists(dir_ / "OTHER.TMP"));
}

TEST_F(TempWriterTest, ReopenAppendsAfterTheEnd) {
  WriteAll({"one"});
  WriteAll({"two"});
  EXPECT_EQ("one\r\ntwo\r\n", ReadFile(path_));
}

TEST_F(TempWriterTest, FailedOpenRecords52AtEveryFlush) {
  const std::string missing = dir_ / "NO/DIR/00ffffff.tmp";
  writer_.WriteTempLine(missing, "one");
  EXPECT_EQ(kPathNotFound, trap_.LastError());
  writer_.WriteTempLine(missing, std::string(5000, 'x'));
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  trap_.Clear();
  writer_.WriteTempLine(missing, "two");
  writer_.WriteTempLine("", "");
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  EXPECT_EQ(0, writer_.state().FileNumber);
  EXPECT_TRUE(writes_.empty());
}

TEST_F(TempWriterTest, GatheredWritesGiveTheSameFile) {
  host::posix::SetWriteBehindBytes(256 * 1024);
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
  host::posix::SetWriteBehindBytes(256 * 1024);
  host::posix::Syscalls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  for (int i = 0; i < 100; ++i) writer_.WriteTempLine(path_, std::string(100, 'x'));
  writer_.WriteTempLine("", "");
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_EQ(0, writer_.state().FileNumber);
}

TEST_F(TempWriterTest, FullDiskRecords61ThenEveryFlush52) {
  host::posix::Syscalls().write = [](int fd, const void* data,
                                     size_t count) -> ssize_t {
    static bool full = false;
    if (full) {
      errno = ENOSPC;
      return -1;
    }
    full = true;
    return host::posix::RealSyscalls().write(fd, data, std::min<size_t>(count, 100));
  };
  writer_.WriteTempLine(path_, std::string(4000, 'a'));
  writer_.WriteTempLine(path_, std::string(200, 'b'));  // flushes 4002
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_EQ(std::string(100, 'a'), ReadFile(path_));
  writer_.WriteTempLine(path_, std::string(4000, 'c'));  // flushes again
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  writer_.WriteTempLine("", "");
  EXPECT_EQ(0, writer_.state().FileNumber);
  EXPECT_EQ(std::string(100, 'a'), ReadFile(path_));
}

}  // namespace
}  // namespace velkor
