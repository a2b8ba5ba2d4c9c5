/*
 * Runs the delete by name and its check over the same scratch files and compares their results.
 * Both go through the same steps, so they give the same refusals. They part only at a file the
 * check allows: there the delete returns kPathFileAccessError and leaves the file in place.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/posix/names_posix.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

class FileOpsTest : public testing::Test {
 protected:
  // Open numbers belong to the process, not to the test, so they are closed here, before dir_ is
  // destroyed.
  ~FileOpsTest() override { CloseAllFiles(); }
  ScratchDir dir_;
};


TEST_F(FileOpsTest, DeleteAndItsCheckGiveTheSameNumbers) {
  WriteFile(dir_ / "max.log", "x");
  WriteFile(dir_ / "ro.log", "x");
  // No write bit at all: refused by the mode alone, even when the tests run as root.
  chmod((dir_ / "ro.log").c_str(), 0444);
  WriteFile(dir_ / "held.log", "x");
  mkdir((dir_ / "sub").c_str(), 0777);
  FileNumber held = 0;
  // Open for reading is enough to count as held.
  ASSERT_EQ(0, OpenForTextRead(dir_ / "held.log", &held));

  struct Case {
    std::string name;
    int expected;
  } cases[] = {
      {dir_ / "NONE.LOG", kFileNotFound},
      {dir_ / "NODIR/MAX.LOG", kFileNotFound},
      {dir_ / "RO.LOG", kPathFileAccessError},
      {dir_ / "HELD.LOG", kFileAlreadyOpen},
      {dir_ / "SUB", kFileNotFound},  // directories are not matched
      {"C:\\MAX.LOG", kDeviceUnavailable},
      {dir_ / "A+B", kBadFileName},
      {dir_ / "MAX.LOG", kNoError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CheckDeletable(c.name)) << c.name;
    EXPECT_TRUE(Exists(dir_ / "max.log"));  // the check deletes nothing
  }
  // The delete refuses what its check refuses, and removes nothing by its
  // path: the one file the check allows is refused too, and stays.
  for (const Case& c : cases) {
    // MAX.LOG turns from kNoError into kPathFileAccessError; HELD.LOG stays kFileAlreadyOpen.
    EXPECT_EQ(c.expected == kNoError ? kPathFileAccessError : c.expected,
              DeleteFiles(c.name))
        << c.name;
  }
  EXPECT_TRUE(Exists(dir_ / "max.log"));
  EXPECT_TRUE(Exists(dir_ / "ro.log"));
  EXPECT_TRUE(Exists(dir_ / "held.log"));
}

TEST_F(FileOpsTest, AWildcardMatchesRegularFilesAndNothingIsRemovedByPath) {
  for (const char* name : {"a.tmp", "B.TMP", "c.log", ".hidden.tmp"})
    WriteFile(dir_ / name, "x");
  // Its name fits the pattern, but a directory is passed over.
  mkdir((dir_ / "d.tmp").c_str(), 0777);
  EXPECT_EQ(0, CheckDeletable(dir_ / "*.TMP"));
  EXPECT_EQ(kPathFileAccessError, DeleteFiles(dir_ / "*.TMP"));
  for (const char* name : {"a.tmp", "B.TMP", "c.log", ".hidden.tmp", "d.tmp"})
    EXPECT_TRUE(Exists(dir_ / name)) << name;
  EXPECT_EQ(kFileNotFound, CheckDeletable(dir_ / "*.LST"));
  EXPECT_EQ(kFileNotFound, DeleteFiles(dir_ / "*.LST"));
  // A missing directory counts as no match, not as a path error.
  EXPECT_EQ(kFileNotFound, DeleteFiles(dir_ / "NODIR/*.TMP"));
}

TEST_F(FileOpsTest, AWildcardCheckStopsAtTheFirstRefusal) {
  WriteFile(dir_ / "1.tmp", "x");
  WriteFile(dir_ / "2.tmp", "x");
  WriteFile(dir_ / "3.tmp", "x");
  // The check passes 1.tmp and ends here. The delete already ends at 1.tmp, with the same number.
  chmod((dir_ / "2.tmp").c_str(), 0444);
  chmod((dir_ / "3.tmp").c_str(), 0);
  EXPECT_EQ(kPathFileAccessError, CheckDeletable(dir_ / "?.TMP"));
  EXPECT_EQ(kPathFileAccessError, DeleteFiles(dir_ / "?.TMP"));
  EXPECT_TRUE(Exists(dir_ / "1.tmp"));
  EXPECT_TRUE(Exists(dir_ / "2.tmp"));
  EXPECT_TRUE(Exists(dir_ / "3.tmp"));
}

}  // namespace
}  // namespace velkor::host::posix
