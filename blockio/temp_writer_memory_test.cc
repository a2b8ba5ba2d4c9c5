// The writer of the temporary file on the host in memory, which records the
// size of every write that reaches a file. The host's write-behind is off
// unless a test turns it on, so that each request is one write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "blockio/temp_writer.h"
#include "errors/error_numbers.h"
#include "platform/log_site.h"
#include "platform/open_files.h"
#include "platform/memory/memory_host.h"

namespace velkor {
namespace {

namespace memory = host::memory;

class TempWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::Reset();
    memory::PutFile("MAX.LOG", "log\r\n");
    ASSERT_EQ(0, host::PinLog("MAX.LOG", &site_));
    host::FileNumber made = 0;
    ASSERT_EQ(0, site_->CreateTemp(path_, &made));
    ASSERT_EQ(0, host::CloseFile(made));
  }
  void TearDown() override { memory::Reset(); }

  /// Gives the writer the temporary file, open for appending.
  void OpenTemp() {
    host::FileNumber temp = 0;
    ASSERT_EQ(0, site_->OpenTemp(host::OpenKind::kAppend, &temp));
    writer_.WriteTo(temp);
  }
  std::string Written() const { return memory::FileBytes(path_); }
  const std::vector<size_t>& writes() const { return memory::WriteSizes(); }

  std::unique_ptr<host::LogSite> site_;
  std::string path_ = "00FFFFFF.TMP";
  ErrorTrap trap_;
  TempWriter writer_{trap_};
};

// Each block goes to the file as one write of its own, in order, with the
// zeros of a hole after it; an empty block or no zeros write nothing.
TEST_F(TempWriterTest, BlocksAndZerosReachTheFileInOrder) {
  OpenTemp();
  const std::string block(300000, 'k');
  writer_.WriteTempBlock("a\n", 2);
  writer_.WriteTempBlock(block.data(), block.size());
  writer_.WriteTempBlock("", 0);
  writer_.WriteTempZeros(0);
  writer_.WriteTempZeros(3);
  writer_.WriteTempBlock("b\r\n", 3);
  writer_.Close();
  EXPECT_EQ("a\n" + block + std::string(3, '\0') + "b\r\n", Written());
  EXPECT_EQ(2u, writes().front());
  EXPECT_EQ(block.size(), writes()[1]);
  EXPECT_EQ(0, trap_.LastError());
}

// Written again after a close, the file grows after what it holds.
TEST_F(TempWriterTest, ReopenAppendsAfterTheEnd) {
  for (const char* text : {"one\r\n", "two\r\n"}) {
    OpenTemp();
    writer_.WriteTempBlock(text, 5);
    writer_.Close();
  }
  EXPECT_EQ("one\r\ntwo\r\n", Written());
  EXPECT_EQ(0, trap_.LastError());
}

// A number whose open failed: 52 at every write, nothing written, and the
// close has nothing to report but that.
TEST_F(TempWriterTest, ANumberThatIsNotOpenRecords52AtEveryWrite) {
  writer_.WriteTo(7);
  writer_.WriteTempBlock("one", 3);
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  trap_.Clear();
  writer_.WriteTempZeros(10);
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  trap_.Clear();
  writer_.Close();
  EXPECT_EQ(0, trap_.LastError());
  EXPECT_EQ(0, writer_.file_number());
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ("", Written());
}

// A writer that never got a number finds nothing to close.
TEST_F(TempWriterTest, CloseWithoutAFileRecords52) {
  writer_.Close();
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  EXPECT_FALSE(writer_.HasFile());
}

// A full disk keeps what the write stored and closes the number: 61, then
// 52 at every later write.
TEST_F(TempWriterTest, FullDiskRecords61ThenEveryWrite52) {
  OpenTemp();
  memory::ShortWriteAt(1, 100, kDiskFull);
  const std::string block(4000, 'a');
  writer_.WriteTempBlock(block.data(), block.size());
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_EQ(std::string(100, 'a'), Written());
  writer_.WriteTempBlock(block.data(), block.size());
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  writer_.Close();
  EXPECT_EQ(std::string(100, 'a'), Written());
}

// A block that a copy laid out in its own buffer reaches the file in one
// write of its own, not through the host's write-behind.
TEST_F(TempWriterTest, ABlockPassesTheWriteBehind) {
  host::SetWriteBehindBytes(256 * 1024);
  OpenTemp();
  const std::string block(256 * 1024, 'k');
  writer_.WriteTempBlock(block.data(), block.size());
  writer_.WriteTempBlock(block.data(), block.size() / 2);
  EXPECT_EQ((std::vector<size_t>{block.size(), block.size() / 2}), writes());
  writer_.Close();
  EXPECT_EQ(block + block.substr(0, block.size() / 2), Written());
  EXPECT_EQ(kNoError, trap_.LastError());
}

// A full disk met where the host hands its gathered writes to the file is
// still reported, and the number is closed.
TEST_F(TempWriterTest, AFullDiskBehindTheWriteBehindIsReported) {
  host::SetWriteBehindBytes(256 * 1024);
  OpenTemp();
  memory::ShortWriteAt(1, 0, kDiskFull);
  const std::string block(300 * 1024, 'x');
  writer_.WriteTempBlock(block.data(), block.size());
  writer_.Close();
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_FALSE(writer_.HasFile());
}

}  // namespace
}  // namespace velkor
