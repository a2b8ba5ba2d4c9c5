// The open-file layer, once for every host, on the host in memory's calls.
#include "platform/open_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/memory/memory_host.h"

namespace velkor::host {
namespace {

using memory::Operation;

// Open numbers, the files in memory, the recorded writes and the gathering size outlive a single
// test, so each test starts and ends with a reset. Tests that loop over a table reset again for
// every row, which lets them count on numbers starting at 1. Gathering is off after a reset: a
// test that needs it sets a size before its open, and the others see each write reach the host at
// once.
class OpenFilesTest : public testing::Test {
 protected:
  OpenFilesTest() { memory::Reset(); }
  ~OpenFilesTest() override { memory::Reset(); }

  // Up to `count` bytes read through `number` from its position.
  static std::string ReadSome(FileNumber number, size_t count) {
    // The string is sized to the full request first, then cut to what was read, so a short read at
    // the end of the file gives a shorter string.
    std::string bytes(count, '\0');
    size_t got = 0;
    EXPECT_EQ(0, ReadBlockInto(number, bytes.data(), count, &got));
    bytes.resize(got);
    return bytes;
  }

  // A refused open is recorded as a failure but does not end the test; the number returned is then
  // not an open one.
  static FileNumber Opened(OpenKind kind, const std::string& name) {
    FileNumber number = 0;
    EXPECT_EQ(0, memory::OpenFile(name, kind, &number)) << name;
    return number;
  }
};

// Opening one file 255 times works because reading opens do not shut each other out.
TEST_F(OpenFilesTest, NumbersRunOutAfter255AndTheLowestFreeIsTakenNext) {
  memory::PutFile("MAX.LOG", "x");
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(i, Opened(OpenKind::kTextRead, "MAX.LOG"));
  // Starts at -1 so that the 0 expected below must have been stored by the refused open.
  FileNumber number = -1;
  EXPECT_EQ(kTooManyFiles, memory::OpenFile("MAX.LOG", OpenKind::kTextRead, &number));
  EXPECT_EQ(0, number);
  EXPECT_EQ(0, CloseFile(100));
  EXPECT_EQ(0, CloseFile(100));  // closed already: nothing happens
  EXPECT_EQ(0, CloseFile(0));    // never a number
  // 1 to 99 and 101 to 255 are still taken, so 100 is the only number free.
  EXPECT_EQ(100, Opened(OpenKind::kTextRead, "MAX.LOG"));
  CloseAllFiles();
  int open = 0;
  OpenFiles().ForEachOpen([&](FileNumber) { ++open; });
  EXPECT_EQ(0, open);
  // With every number freed, the search for the lowest one begins at 1 again.
  EXPECT_EQ(1, Opened(OpenKind::kTextRead, "MAX.LOG"));
}

// CloseFile is not in the table, because closing a number that is not open succeeds and does
// nothing.
TEST_F(OpenFilesTest, EveryOperationOnANumberThatIsNotOpenGives52) {
  const std::vector<std::pair<const char*, std::function<int(FileNumber)>>> operations = {
      {"FileLength", [](FileNumber n) { int64_t length; return FileLength(n, &length); }},
      {"ReadBlockInto", [](FileNumber n) { char c; size_t got; return ReadBlockInto(n, &c, 1, &got); }},
      {"AdviseWillRead", [](FileNumber n) { return AdviseWillRead(n, 0, 1); }},
      {"MovePosition", [](FileNumber n) { return MovePosition(n, 1); }},
      {"WriteBlock", [](FileNumber n) { return WriteBlock(n, "x", 1); }},
      {"SyncFile", [](FileNumber n) { return SyncFile(n); }},
      {"IdentifyOpenFile", [](FileNumber n) { FileIdentity id; int64_t length; return IdentifyOpenFile(n, &id, &length); }},
      {"FindData", [](FileNumber n) { int64_t a, b; return FindData(n, 0, &a, &b); }},
      {"ExtendWithZeros", [](FileNumber n) { return ExtendWithZeros(n, 1); }},
      {"HandleOf", [](FileNumber n) { HostHandle handle; return HandleOf(n, &handle); }},
  };
  memory::PutFile("MAX.LOG", "x");
  // An append open may both read and write, so once it is closed the refusals can only come from
  // the number and not from the kind of open.
  const FileNumber closed = Opened(OpenKind::kAppend, "MAX.LOG");
  ASSERT_EQ(0, CloseFile(closed));
  for (const auto& [name, operation] : operations) {
    // A number that was open before, the 0 that is never given out, the first one past the top of
    // 255, and a negative one.
    for (FileNumber number : {closed, FileNumber{0}, FileNumber{256}, FileNumber{-1}})
      EXPECT_EQ(kBadFileNameOrNumber, operation(number)) << name << " " << number;
  }
}

// Append is left out because it allows both directions; only the reading kinds and the extend kind
// refuse one.
TEST_F(OpenFilesTest, ReadingAndWritingNeedTheRightKindOfOpen) {
  memory::PutFile("F", "abc");
  char c = 0;
  size_t got = 0;
  for (OpenKind kind : {OpenKind::kTextRead, OpenKind::kSharedRead}) {
    const FileNumber reader = Opened(kind, "F");
    EXPECT_EQ(kBadFileMode, WriteBlock(reader, "x", 1));
    EXPECT_EQ(kBadFileMode, ExtendWithZeros(reader, 1));
    // Closed before the next open, since a reader still holding the file would make the extend
    // open fail with 55.
    CloseFile(reader);
  }
  const FileNumber writer = Opened(OpenKind::kExtend, "F");
  EXPECT_EQ(kBadFileMode, ReadBlockInto(writer, &c, 1, &got));
  CloseFile(writer);
  // Neither the refused writes nor the refused extensions changed a byte.
  EXPECT_EQ("abc", memory::FileBytes("F"));
}

// One row: the file is held as the first kind, then opened again as the second, which gives 0 or
// 55.
struct HeldCase {
  OpenKind held_as;
  OpenKind opened_as;
  int expected;
};

// A file the program writes is opened by nobody else of it; one it only
// reads may be read again but not written.
TEST_F(OpenFilesTest, OpensOfAFileTheProgramHoldsFollowTheHeldRule) {
  const HeldCase cases[] = {
      {OpenKind::kTextRead, OpenKind::kTextRead, 0},
      {OpenKind::kTextRead, OpenKind::kSharedRead, 0},
      {OpenKind::kSharedRead, OpenKind::kTextRead, 0},
      {OpenKind::kTextRead, OpenKind::kAppend, kFileAlreadyOpen},
      {OpenKind::kSharedRead, OpenKind::kExtend, kFileAlreadyOpen},
      {OpenKind::kAppend, OpenKind::kTextRead, kFileAlreadyOpen},
      {OpenKind::kExtend, OpenKind::kSharedRead, kFileAlreadyOpen},
      {OpenKind::kAppend, OpenKind::kExtend, kFileAlreadyOpen},
      {OpenKind::kExtend, OpenKind::kAppend, kFileAlreadyOpen},
  };
  for (const HeldCase& c : cases) {
    memory::Reset();
    memory::PutFile("MAX.LOG", "held");
    memory::PutFile("OTHER.LOG", "other");
    // Takes number 1, so the second open is given 2 whether it succeeds or is refused.
    Opened(c.held_as, "MAX.LOG");
    FileNumber number = 0;
    // The pointer difference prints the index of the failing row.
    EXPECT_EQ(c.expected, memory::OpenFile("MAX.LOG", c.opened_as, &number)) << &c - cases;
    EXPECT_EQ(2, number);  // the number it took, or would have taken
    // A refusal must leave number 2 free, not merely report the error.
    EXPECT_EQ(c.expected == 0, OpenFiles().Find(2) != nullptr);
    // Another file is not held.
    EXPECT_EQ(0, memory::OpenFile("OTHER.LOG", c.opened_as, &number)) << &c - cases;
  }
}

// File contents before and after one append of two bytes.
struct CtrlZCase {
  std::string before;
  std::string after;  // after appending "XY"
};

std::string Filled(size_t count, char c) { return std::string(count, c); }

// The write replaces bytes from the Ctrl-Z on and does not cut the file. In the fourth row the
// Ctrl-Z is at offset 2, so XY covers it and the c, and the remaining four bytes stay. In the
// fifth, the file is 128 bytes long and the Ctrl-Z at offset 0 is the first byte of the window; XY
// covers it and one a, leaving 126.
TEST_F(OpenFilesTest, AppendingStartsAtTheFirstCtrlZOfTheLast128Bytes) {
  // The literals are split after \x1a because a hex escape takes every hex digit that follows, and
  // c, d, e and f would be read as part of it.
  const CtrlZCase cases[] = {
      {"", "XY"},
      {"abc", "abcXY"},
      {"abc\x1a", "abcXY"},
      // The first Ctrl-Z wins; bytes after what is written stay.
      {"ab\x1a" "cd\x1a" "ef", "abXYd\x1a" "ef"},
      // Exactly 128 bytes from the end: still in the window.
      {"\x1a" + Filled(127, 'a'), "XY" + Filled(126, 'a')},
      // 129 bytes from the end: outside, so writing goes to the end.
      {"\x1a" + Filled(128, 'a'), "\x1a" + Filled(128, 'a') + "XY"},
      {Filled(300, 'a') + "\x1a", Filled(300, 'a') + "XY"},
  };
  for (const CtrlZCase& c : cases) {
    memory::Reset();
    memory::PutFile("T.TMP", c.before);
    const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
    ASSERT_EQ(0, WriteBlock(number, "XY", 2));
    ASSERT_EQ(0, CloseFile(number));
    // The length names the row, as the contents are long or hold control characters.
    EXPECT_EQ(c.after, memory::FileBytes("T.TMP")) << c.before.size();
  }
}

TEST_F(OpenFilesTest, ExtendWritesAtTheEndWhateverTheLastBytesAndWhatCameMeanwhile) {
  memory::PutFile("LOG", "abc\x1a");
  const FileNumber number = Opened(OpenKind::kExtend, "LOG");
  ASSERT_EQ(0, WriteBlock(number, "XY", 2));
  // Another writer adds five bytes just before the next write is stored. The file was 6 bytes long
  // after XY; a write at that remembered offset would overwrite the b, while one at the true end
  // puts Z after the whole word.
  memory::AppendAt(Operation::kWrite, 1, "LOG", "board");
  ASSERT_EQ(0, WriteBlock(number, "Z", 1));
  ASSERT_EQ(0, CloseFile(number));
  EXPECT_EQ("abc\x1aXYboardZ", memory::FileBytes("LOG"));
}

// Both reading kinds must act alike. From 0, -1 is refused; +2 gives 2; -3 would give -1 and is
// refused; reading two bytes gives 4; -3 gives 1, and the rest is read from there. At the end a
// read succeeds with no bytes.
TEST_F(OpenFilesTest, TheSharedReadMovesItsOwnPositionAndRefusesOneBeforeTheStart) {
  memory::PutFile("F", "abcdef");
  const FileNumber shared = Opened(OpenKind::kSharedRead, "F");
  // Both are open at once, and the first round leaves the shared one at 6. The refused move by -1
  // in the second round shows that the text open still stands at 0.
  const FileNumber text = Opened(OpenKind::kTextRead, "F");
  for (FileNumber number : {shared, text}) {
    EXPECT_EQ(kBadRecordNumber, MovePosition(number, -1));
    EXPECT_EQ(0, MovePosition(number, 2));
    EXPECT_EQ(kBadRecordNumber, MovePosition(number, -3));
    EXPECT_EQ("cd", ReadSome(number, 2));  // the refused moves moved nothing
    EXPECT_EQ(0, MovePosition(number, -3));
    EXPECT_EQ("bcdef", ReadSome(number, 10));  // fewer at the end
    EXPECT_EQ("", ReadSome(number, 10));
  }
}

// Operations that must find everything written before them in the file.
struct FlushCase {
  const char* name;
  std::function<int(FileNumber)> operation;
};

TEST_F(OpenFilesTest, GatheredWritesReachTheFileBeforeAnythingThatLooksAtIt) {
  const FlushCase cases[] = {
      {"ReadBlockInto", [](FileNumber n) { char c; size_t got; return ReadBlockInto(n, &c, 1, &got); }},
      {"MovePosition", [](FileNumber n) { return MovePosition(n, 0); }},
      {"SyncFile", [](FileNumber n) { return SyncFile(n); }},
      {"IdentifyOpenFile", [](FileNumber n) { FileIdentity id; int64_t length; return IdentifyOpenFile(n, &id, &length); }},
      {"FileLength", [](FileNumber n) { int64_t length; return FileLength(n, &length); }},
      {"FindData", [](FileNumber n) { int64_t a, b; return FindData(n, 0, &a, &b); }},
      {"HandleOf", [](FileNumber n) { HostHandle handle; return HandleOf(n, &handle); }},
      {"CloseFile", [](FileNumber n) { return CloseFile(n); }},
  };
  for (const FlushCase& c : cases) {
    memory::Reset();
    // Must come after the reset and before the open, since an open takes the size in force at that
    // moment.
    SetWriteBehindBytes(16);
    const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
    // Six bytes in all, below the 16 that can be gathered, so nothing is due to be written yet.
    for (const char* piece : {"ab", "cd", "ef"}) ASSERT_EQ(0, WriteBlock(number, piece, 2));
    EXPECT_EQ("", memory::FileBytes("T.TMP")) << c.name;  // gathered yet
    EXPECT_EQ(0, c.operation(number)) << c.name;
    EXPECT_EQ("abcdef", memory::FileBytes("T.TMP")) << c.name;
    // One write of 6, not three of 2: the pieces were joined before they went out.
    EXPECT_EQ(std::vector<size_t>{6}, memory::WriteSizes()) << c.name;
  }
}

// Five writes of 3 make 15, which fits in 16. Ten more would make 25, so the 15 go out first,
// which keeps the bytes in order.
TEST_F(OpenFilesTest, SmallWritesAreGatheredAndLargeOnesGoStraightThrough) {
  SetWriteBehindBytes(16);
  const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, WriteBlock(number, "abc", 3));
  ASSERT_EQ(0, WriteBlock(number, "0123456789", 10));  // flushes, then alone
  ASSERT_EQ(0, CloseFile(number));
  EXPECT_EQ((std::vector<size_t>{15, 10}), memory::WriteSizes());
  EXPECT_EQ("abcabcabcabcabc0123456789", memory::FileBytes("T.TMP"));
  // An extend open gathers nothing.
  const FileNumber extend = Opened(OpenKind::kExtend, "T.TMP");
  ASSERT_EQ(0, WriteBlock(extend, "x", 1));
  // Checked while the number is still open, so the single byte cannot have been written by a
  // close.
  EXPECT_EQ((std::vector<size_t>{15, 10, 1}), memory::WriteSizes());
}

// The error the host reports after storing part of a write, and whether the number is gone
// afterwards.
struct ShortWriteCase {
  int error;
  bool closes;
};

// In both rows 4 of the 10 bytes are stored. After a full disk the number is closed and the next
// write gives 52; after a device error it stays open and the next byte lands at offset 4, right
// behind the stored ones.
TEST_F(OpenFilesTest, AShortWriteOnAFullDiskKeepsWhatWasStoredAndClosesTheNumber) {
  const ShortWriteCase cases[] = {{kDiskFull, true}, {kDeviceIoError, false}};
  for (const ShortWriteCase& c : cases) {
    memory::Reset();
    const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
    memory::ShortWriteAt(1, 4, c.error);
    EXPECT_EQ(c.error, WriteBlock(number, "0123456789", 10));
    EXPECT_EQ(c.closes, OpenFiles().Find(number) == nullptr) << c.error;
    EXPECT_EQ(c.closes ? kBadFileNameOrNumber : 0, WriteBlock(number, "!", 1));
    // Gives 0 in both rows, since closing a number that is already closed is no error.
    EXPECT_EQ(0, CloseFile(number));
    EXPECT_EQ(c.closes ? "0123" : "0123!", memory::FileBytes("T.TMP"));
  }
}

// The write itself reports success because its bytes are only gathered. The error comes from the
// call that flushes them, so a caller must check the result of the sync too.
TEST_F(OpenFilesTest, AGatheredWriteThatMeetsAFullDiskClosesTheNumberAtTheFlush) {
  SetWriteBehindBytes(16);
  const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
  ASSERT_EQ(0, WriteBlock(number, "abc", 3));
  memory::ShortWriteAt(1, 1, kDiskFull);
  EXPECT_EQ(kDiskFull, SyncFile(number));
  // The same call now gives 52, which shows that the failed flush closed the number.
  EXPECT_EQ(kBadFileNameOrNumber, SyncFile(number));
  EXPECT_EQ("a", memory::FileBytes("T.TMP"));
}

TEST_F(OpenFilesTest, AWriteThatStoresPartWithoutAnErrorGoesOnWithTheRest) {
  const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
  memory::ShortWriteAt(1, 3, 0);
  ASSERT_EQ(0, WriteBlock(number, "0123456789", 10));
  // The sizes are those offered to the host, not those stored: 10 with 3 stored, then the
  // remaining 7.
  EXPECT_EQ((std::vector<size_t>{10, 7}), memory::WriteSizes());
  EXPECT_EQ("0123456789", memory::FileBytes("T.TMP"));
}

// Without holes the zeros are written, and all of the file is data.
TEST_F(OpenFilesTest, AHostWithoutHolesWritesTheZerosAndFindsAllData) {
  memory::PutFile("T.TMP", "ab");
  const FileNumber number = Opened(OpenKind::kAppend, "T.TMP");
  ASSERT_EQ(0, ExtendWithZeros(number, 100 * 1024));
  // Lands behind the zeros, so extending must also leave the position at the new end.
  ASSERT_EQ(0, WriteBlock(number, "z", 1));
  int64_t start = -1, end = -1;
  ASSERT_EQ(0, FindData(number, 5, &start, &end));
  EXPECT_EQ(5, start);
  // The 2 bytes there before, 102400 zeros and the z: 102403.
  EXPECT_EQ(2 + 100 * 1024 + 1, end);
  // Starting past the end is no error; it gives an empty stretch.
  ASSERT_EQ(0, FindData(number, end + 10, &start, &end));
  EXPECT_EQ(start, end);
  EXPECT_EQ("ab" + std::string(100 * 1024, '\0') + "z", memory::FileBytes("T.TMP"));
}

}  // namespace
}  // namespace velkor::host
