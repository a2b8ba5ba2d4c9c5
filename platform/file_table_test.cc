/*
 * Checks FileTable with slots whose handles are made-up numbers, so no file is opened. Each table
 * test fills a fresh table through Take and reads the outcome back through LowestFree, Find,
 * Release or Holds. The last test needs no table: it checks the two predicates over OpenKind, one
 * of which the Holds test passes as its filter.
 */
#include "platform/file_table.h"

#include <gtest/gtest.h>

namespace velkor::host {
namespace {

// The inode doubles as the handle, so the handle tells which slot came back.
FileSlot SlotFor(uint64_t inode, OpenKind kind) {
  FileSlot slot;
  slot.handle = static_cast<intptr_t>(inode);
  slot.kind = kind;
  slot.identity = FileIdentity{1, inode};
  return slot;
}

TEST(FileTableTest, EveryOpenTakesTheLowestFreeNumber) {
  FileTable table;
  EXPECT_EQ(1, table.LowestFree());
  table.Take(1, SlotFor(10, OpenKind::kTextRead));
  table.Take(2, SlotFor(20, OpenKind::kTextRead));
  table.Take(3, SlotFor(30, OpenKind::kTextRead));
  EXPECT_EQ(4, table.LowestFree());
  // Freeing 2 between two open numbers leaves a gap: LowestFree must fall from 4 to 2, while 3
  // keeps its slot.
  ASSERT_NE(nullptr, table.Release(2));
  EXPECT_EQ(2, table.LowestFree());
  EXPECT_EQ(nullptr, table.Find(2));
  ASSERT_NE(nullptr, table.Find(3));
  EXPECT_EQ(30, table.Find(3)->handle);
}

TEST(FileTableTest, NoNumberIsFreeOnceAll255AreTaken) {
  FileTable table;
  // FileNumber has 16 bits, so n can reach 256 and end the loop.
  for (FileNumber n = 1; n <= FileTable::kMaxFileNumber; ++n)
    table.Take(n, SlotFor(static_cast<uint64_t>(n), OpenKind::kTextRead));
  EXPECT_EQ(0, table.LowestFree());
  table.Release(255);
  EXPECT_EQ(255, table.LowestFree());
}

TEST(FileTableTest, NumbersThatAreNotOpenFindNothingAndReleaseNothing) {
  FileTable table;
  table.Take(1, SlotFor(10, OpenKind::kTextRead));
  // 2 and 255 are in range but not open; the others lie outside the slots.
  for (FileNumber n : {FileNumber{0}, FileNumber{-1}, FileNumber{2},
                       FileNumber{255}, FileNumber{256}, FileNumber{32767}}) {
    EXPECT_EQ(nullptr, table.Find(n)) << n;
    EXPECT_EQ(nullptr, table.Release(n)) << n;
  }
  EXPECT_NE(nullptr, table.Find(1));
  EXPECT_NE(nullptr, table.Release(1));
  EXPECT_EQ(nullptr, table.Release(1));  // a second close does nothing
}

TEST(FileTableTest, HoldsTellsWhetherAFileIsOpenInAGivenWay) {
  FileTable table;
  table.Take(1, SlotFor(10, OpenKind::kSharedRead));
  table.Take(2, SlotFor(20, OpenKind::kAppend));
  const auto any = [](OpenKind) { return true; };
  EXPECT_TRUE(table.Holds(FileIdentity{1, 10}, any));
  // Both conditions must hold for one slot: this file is open, but only for reading.
  EXPECT_FALSE(table.Holds(FileIdentity{1, 10}, &OpensForWriting));
  EXPECT_TRUE(table.Holds(FileIdentity{1, 20}, &OpensForWriting));
  EXPECT_FALSE(table.Holds(FileIdentity{2, 10}, any));  // other device
}

TEST(FileTableTest, WritingAndReadingKinds) {
  EXPECT_FALSE(OpensForWriting(OpenKind::kTextRead));
  EXPECT_FALSE(OpensForWriting(OpenKind::kSharedRead));
  EXPECT_TRUE(OpensForWriting(OpenKind::kAppend));
  EXPECT_TRUE(OpensForWriting(OpenKind::kExtend));
  // Only the extend open cannot read: the append open reads its last bytes.
  EXPECT_TRUE(OpensForReading(OpenKind::kAppend));
  EXPECT_FALSE(OpensForReading(OpenKind::kExtend));
}

}  // namespace
}  // namespace velkor::host
