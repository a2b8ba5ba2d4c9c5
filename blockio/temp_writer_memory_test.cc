// The writer of the temporary file on the host in memory, which hands every
// request of the writer to the file as one write and records its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockio/temp_writer.h"
#include "errors/error_numbers.h"
#include "platform/memory/memory_host.h"

namespace velkor {
namespace {

namespace memory = host::memory;

class TempWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }

  void WriteAll(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) writer_.WriteTempLine(path_, text);
    writer_.WriteTempLine("", "");
  }
  std::string Written() const { return memory::FileBytes(path_); }
  const std::vector<size_t>& writes() const { return memory::WriteSizes(); }

  std::string path_ = "00ffffff.tmp";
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
  EXPECT_EQ("a\r\nb\n\ncd\n" + block + "\r\n", Written());
  EXPECT_EQ((std::vector<size_t>{9, 4096, 2}), writes());
  EXPECT_EQ(0, trap_.LastError());
}

TEST_F(TempWriterTest, EachTextGetsCrLf) {
  WriteAll({"abc", "", "d"});
  EXPECT_EQ("abc\r\n\r\nd\r\n", Written());
  EXPECT_EQ(std::vector<size_t>{10}, writes());
  EXPECT_EQ(0, trap_.LastError());
  EXPECT_EQ(0, writer_.state().FileNumber);
}

TEST_F(TempWriterTest, OneWritePerFullBuffer) {
  // 4000 bytes, then an entry of 96 that fills the buffer exactly: no
  // write yet; the next entry flushes all 4096 first.
  WriteAll({std::string(3998, 'a'), std::string(94, 'b'), "c"});
  EXPECT_EQ((std::vector<size_t>{4096, 3}), writes());
  EXPECT_EQ(std::string(3998, 'a') + "\r\n" + std::string(94, 'b') + "\r\nc\r\n", Written());
}

TEST_F(TempWriterTest, EntryOfExactlyTheBufferSize) {
  WriteAll({"x", std::string(4094, 'y')});
  EXPECT_EQ((std::vector<size_t>{3, 4096}), writes());
}

TEST_F(TempWriterTest, TextLongerThanTheBufferReachesTheFileWhole) {
  const std::string big(10000, 'z');
  WriteAll({"x", big, "y"});
  EXPECT_EQ("x\r\n" + big + "\r\ny\r\n", Written());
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
  EXPECT_EQ(want, Written());
  for (size_t size : writes()) EXPECT_LE(size, 4096u);
}

TEST_F(TempWriterTest, FurtherCallsIgnoreTheirPath) {
  writer_.WriteTempLine(path_, "one");
  writer_.WriteTempLine("OTHER.TMP", "two");
  writer_.WriteTempLine("", "");
  EXPECT_EQ("one\r\ntwo\r\n", Written());
  EXPECT_EQ(std::vector<std::string>{path_}, memory::Names());
}

TEST_F(TempWriterTest, ReopenAppendsAfterTheEnd) {
  WriteAll({"one"});
  WriteAll({"two"});
  EXPECT_EQ("one\r\ntwo\r\n", Written());
}

// The open's own error first, then 52 at every flush, and nothing written.
TEST_F(TempWriterTest, FailedOpenRecords52AtEveryFlush) {
  memory::PutFile(path_, "", /*read_only=*/true);
  writer_.WriteTempLine(path_, "one");
  EXPECT_EQ(kPathFileAccessError, trap_.LastError());
  writer_.WriteTempLine(path_, std::string(5000, 'x'));
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  trap_.Clear();
  writer_.WriteTempLine(path_, "two");
  writer_.WriteTempLine("", "");
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  trap_.Clear();
  writer_.WriteTempBlock(path_, "three", 5);
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  writer_.WriteTempLine("", "");
  EXPECT_EQ(0, writer_.state().FileNumber);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ("", Written());
}

TEST_F(TempWriterTest, FullDiskRecords61ThenEveryFlush52) {
  memory::ShortWriteAt(1, 100, kDiskFull);
  writer_.WriteTempLine(path_, std::string(4000, 'a'));
  writer_.WriteTempLine(path_, std::string(200, 'b'));  // flushes 4002
  EXPECT_EQ(kDiskFull, trap_.LastError());
  EXPECT_EQ(std::string(100, 'a'), Written());
  writer_.WriteTempLine(path_, std::string(4000, 'c'));  // flushes again
  EXPECT_EQ(kBadFileNameOrNumber, trap_.LastError());
  writer_.WriteTempLine("", "");
  EXPECT_EQ(0, writer_.state().FileNumber);
  EXPECT_EQ(std::string(100, 'a'), Written());
}

// A block goes to the file as one write of its own, after what the buffer
// gathered before it; lines gathered after it follow it.
TEST_F(TempWriterTest, ABlockGoesOutWholeAfterWhatIsGathered) {
  const std::string block(300000, 'k');
  writer_.WriteTempLine(path_, "a", LineEnd::kLf);
  writer_.WriteTempBlock(path_, block.data(), block.size());
  writer_.WriteTempBlock(path_, "", 0);
  writer_.WriteTempLine(path_, "b", LineEnd::kCr);
  writer_.WriteTempLine("", "");
  EXPECT_EQ("a\n" + block + "b\r\n", Written());
  EXPECT_EQ((std::vector<size_t>{2, block.size(), 3}), writes());
  EXPECT_EQ(0, trap_.LastError());
}

}  // namespace
}  // namespace velkor
