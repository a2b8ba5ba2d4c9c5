/*
 * Runs the Windows file layer on real files in a scratch directory, by open file numbers and, for
 * look-ups and deletes, by paths and file identities. OtherHandle plays a second program that
 * holds the same file outside the program's own numbers, so that the sharing rules of Windows come
 * into play. Failures that a disk does not give on demand come from replaced entries of the shared
 * Syscalls() table, and a test that replaces one declares a SyscallOverride beforehand. Files are
 * opened before the call they are to fail in is replaced, so that the failure meets the intended
 * step.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/scratch_dir_win32_for_tests.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

using testing::OpenForTests;
using testing::ScratchDir;

// Up to `count` bytes read through `number` from its position.
std::string ReadSome(FileNumber number, size_t count) {
  // The string gets its full size first because the read fills its memory directly; it is then cut
  // to what came, so a read at the end of the file gives an empty string.
  std::string bytes(count, '\0');
  size_t got = 0;
  EXPECT_EQ(kNoError, ReadBlockInto(number, bytes.data(), count, &got));
  bytes.resize(got);
  return bytes;
}

// Reads from the current position and takes a block under 4096 bytes as the end of the file. A
// file of exactly 4096 bytes therefore takes two reads, the second one empty.
std::string ReadAll(FileNumber number) {
  std::string bytes;
  for (;;) {
    const std::string block = ReadSome(number, 4096);
    bytes += block;
    if (block.size() < 4096) return bytes;
  }
}

// The identity of the file at `entry` of `dir` now.
FileIdentity IdentityAt(const ScratchDir& dir, const std::string& entry) {
  // DescribePath asks for attributes only and shares everything, so this works even while another
  // handle holds the file with sharing mode 0.
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  EXPECT_EQ(kNoError, DescribePath(dir.Wide(entry), FileOperation::kStat, &identity, &length,
                                   &attributes));
  return identity;
}

// The log site's check (or, with `remove`, removal) of the file at `entry`
// as the file that is there now.
int DeleteAsFound(const ScratchDir& dir, const std::string& entry, bool remove) {
  // The identity is taken just before the call, so it matches, and the result shows the remaining
  // checks: the attributes, the program's own open files and what Windows refuses.
  return DeleteIfStillFile(dir.Wide(entry), IdentityAt(dir, entry), remove);
}

// A handle of another program, as a board holds its log.
class OtherHandle {
 public:
  // Calls Windows directly and takes no file number, so the file does not count as held by the
  // program: a refusal it causes is kPermissionDenied, not kFileAlreadyOpen.
  OtherHandle(const std::wstring& path, DWORD access, DWORD share)
      : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  // A refused open is a valid state, which one test expects, and leaves nothing to close.
  // Otherwise the hold lasts until the end of the enclosing block.
  ~OtherHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class FilesWin32Test : public ::testing::Test {
 protected:
  // The body runs before dir_ is destroyed, so the files are closed before the scratch directory
  // goes.
  ~FilesWin32Test() override { CloseAllFiles(); }
  ScratchDir dir_;
};

TEST_F(FilesWin32Test, OpensOfMissingAndPresentFiles) {
  FileNumber number = 0;
  EXPECT_EQ(kFileNotFound, OpenForTests(dir_ / "MISSING.LOG", OpenKind::kTextRead, &number));
  // kExtend does not create a missing file, so tests that extend one write it first.
  EXPECT_EQ(kFileNotFound, OpenForTests(dir_ / "MISSING.LOG", OpenKind::kExtend, &number));
  EXPECT_EQ(kPathNotFound, OpenForTests(dir_ / "NODIR\\MAX.LOG", OpenKind::kSharedRead, &number));
  EXPECT_EQ(kPathNotFound, OpenForTests(dir_ / "NODIR\\MAX.LOG", OpenKind::kTextRead, &number));

  dir_.Write("max.log", "one\r\ntwo\r\n");
  FileNumber second = 0;
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &second));
  // The four refused opens used up no number, so the first one that succeeds gets 1.
  EXPECT_EQ(1, second);
  EXPECT_EQ("one\r\ntwo\r\n", ReadAll(second));
  EXPECT_EQ(kNoError, CloseFile(second));
  EXPECT_EQ(kNoError, CloseFile(second));  // not open: nothing happens
  char byte = 0;
  size_t got = 0;
  EXPECT_EQ(kBadFileNameOrNumber, ReadBlockInto(second, &byte, 1, &got));
}

TEST_F(FilesWin32Test, DirectoriesAndDevicesAreNoFiles) {
  CreateDirectoryW(dir_.Wide("SUB").c_str(), nullptr);
  FileNumber number = 0;
  // Windows refuses to open a directory without FILE_FLAG_BACKUP_SEMANTICS and reports access
  // denied. NUL can be opened, but its handle is not of type FILE_TYPE_DISK, so Describe calls it
  // not regular.
  EXPECT_EQ(kPathFileAccessError, OpenForTests(dir_ / "SUB", OpenKind::kTextRead, &number));
  EXPECT_EQ(kPathFileAccessError, OpenForTests(dir_ / "SUB", OpenKind::kAppend, &number));
  EXPECT_EQ(kPathFileAccessError, OpenForTests("NUL", OpenKind::kTextRead, &number));
  // OpenForDelete does open directories; it is the attribute test against kNotMatched that turns
  // this one into kFileNotFound.
  EXPECT_EQ(kFileNotFound, DeleteAsFound(dir_, "SUB", true));
}

TEST_F(FilesWin32Test, ReadOnlyFilesAreRefusedForDeleting) {
  // Windows lets an administrator (and wine's root) delete them; the
  // program refuses them by their attribute, as DOS did.
  dir_.Write("MAX.LOG", "kept\r\n");
  dir_.SetAttributes("MAX.LOG", FILE_ATTRIBUTE_READONLY);
  FileNumber number = 0;
  // RefusalOf runs whether or not `remove` is set, so a mere check gives the same answer as the
  // removal would.
  EXPECT_EQ(kPathFileAccessError, DeleteAsFound(dir_, "MAX.LOG", false));
  EXPECT_EQ(kPathFileAccessError, DeleteAsFound(dir_, "MAX.LOG", true));
  EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
  EXPECT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &number));
}

TEST_F(FilesWin32Test, SharingViolationsArePermissionDenied) {
  dir_.Write("MAX.LOG", "held\r\n");
  FileNumber number = 0;
  {
    // Held with sharing mode 0: nobody else may open it at all.
    OtherHandle board(dir_.Wide("MAX.LOG"), GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(board.ok());
    EXPECT_EQ(kPermissionDenied, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &number));
    EXPECT_EQ(kPermissionDenied, OpenForTests(dir_ / "MAX.LOG", OpenKind::kAppend, &number));
    // OpenForDelete fails here, so DeleteIfStillFile looks at the file by name, finds the same
    // file with nothing against it, and maps the sharing violation it had saved from the failed
    // open.
    EXPECT_EQ(kPermissionDenied, DeleteAsFound(dir_, "MAX.LOG", false));
    EXPECT_EQ(kPermissionDenied, DeleteAsFound(dir_, "MAX.LOG", true));
  }
  {
    // Held for writing, sharing reads: the program's write opens must wait
    // their turn, its reads go on.
    OtherHandle board(dir_.Wide("MAX.LOG"), GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_TRUE(board.ok());
    // kAppend wants to write and to keep other writers out, while the board shares reads only and
    // is itself a writer. kSharedRead asks just to read and shares everything, so it gets in.
    EXPECT_EQ(kPermissionDenied, OpenForTests(dir_ / "MAX.LOG", OpenKind::kAppend, &number));
    ASSERT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kSharedRead, &number));
    EXPECT_EQ("held\r\n", ReadAll(number));
  }
  EXPECT_EQ("held\r\n", dir_.Read("MAX.LOG"));
}

TEST_F(FilesWin32Test, ANameTheProgramHoldsIsAlreadyOpen) {
  dir_.Write("MAX.LOG", "x\r\n");
  FileNumber reader = 0;
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "max.log", OpenKind::kSharedRead, &reader));
  FileNumber number = 0;
  // Windows would allow both the append and the delete, as the reader shares everything. The
  // refusals come from the program's own check, which must hold although the file was opened under
  // another spelling.
  EXPECT_EQ(kFileAlreadyOpen, OpenForTests(dir_ / "MAX.LOG", OpenKind::kAppend, &number));
  EXPECT_EQ(kFileAlreadyOpen, DeleteAsFound(dir_, "MAX.LOG", true));
  // Reading twice is allowed; a writer is what the reads would not see.
  EXPECT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &number));
}

TEST_F(FilesWin32Test, ExtendWritesLandAtTheEndAndKeepOtherWritersOff) {
  dir_.Write("MAX.LOG", "a\r\n");
  FileNumber number = 0;
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kExtend, &number));
  {
    // This handle offers to share everything, so what keeps it out is the sharing of the open
    // number, which leaves out FILE_SHARE_WRITE.
    OtherHandle board(dir_.Wide("MAX.LOG"), FILE_APPEND_DATA, kShareAll);
    EXPECT_FALSE(board.ok());
    OtherHandle reader(dir_.Wide("MAX.LOG"), GENERIC_READ, kShareAll);
    EXPECT_TRUE(reader.ok());
  }
  // No position is set before the write: append-only access puts the bytes after "a\r\n" by
  // itself.
  ASSERT_EQ(kNoError, WriteBlock(number, "c\r\n", 3));
  ASSERT_EQ(kNoError, SyncFile(number));
  EXPECT_EQ("a\r\nc\r\n", dir_.Read("MAX.LOG"));
}

TEST_F(FilesWin32Test, PositionsAndReadsOfTheSharedRead) {
  std::string log;
  // The letters repeat after 26 bytes, so a read that starts a few bytes off gives different text.
  for (int i = 0; i < 100000; ++i) log += static_cast<char>('a' + i % 26);
  dir_.Write("MAX.LOG", log);
  FileNumber number = 0;
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kSharedRead, &number));
  // Moves count from the current position. The refused one leaves it at 0, the next goes to 99990,
  // the read takes the last 10 bytes up to 100000, and -20 then leads to 99980.
  EXPECT_EQ(kBadRecordNumber, MovePosition(number, -1));
  ASSERT_EQ(kNoError, MovePosition(number, 99990));
  EXPECT_EQ(log.substr(99990), ReadSome(number, 4096));
  ASSERT_EQ(kNoError, MovePosition(number, -20));
  EXPECT_EQ(log.substr(99980, 5), ReadSome(number, 5));
}

TEST_F(FilesWin32Test, AFullDiskClosesTheFile) {
  SyscallOverride restore;
  FileNumber number = 0;
  dir_.Write("OUT.TMP", "");
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "OUT.TMP", OpenKind::kExtend, &number));
  Syscalls().WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD written,
                            LPOVERLAPPED) -> BOOL {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  EXPECT_EQ(kDiskFull, WriteBlock(number, "x", 1));
  // The failed write has closed the number, so this one fails for want of an open file and no
  // longer for the full disk.
  EXPECT_EQ(kBadFileNameOrNumber, WriteBlock(number, "x", 1));
}

TEST_F(FilesWin32Test, FailedCallsAreMappedByTheirOperation) {
  SyscallOverride restore;
  dir_.Write("MAX.LOG", "x\r\n");
  FileNumber number = 0;
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &number));
  Syscalls().ReadFile = [](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  };
  char bytes[10];
  size_t got = 0;
  EXPECT_EQ(kPermissionDenied, ReadBlockInto(number, bytes, sizeof bytes, &got));
  Syscalls().FlushFileBuffers = [](HANDLE) -> BOOL {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  };
  FileNumber out = 0;
  // OUT.TMP does not exist yet: kAppend creates it, where kExtend would give kFileNotFound.
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "OUT.TMP", OpenKind::kAppend, &out));
  EXPECT_EQ(25, SyncFile(out));
  Syscalls().CloseHandle = [](HANDLE handle) -> BOOL {
    // The handle is really closed before the failure is reported, so none stays open in the
    // scratch directory.
    RealSyscalls().CloseHandle(handle);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  EXPECT_EQ(kDiskFull, CloseFile(out));
  EXPECT_EQ(kNoError, CloseFile(out));  // the number was freed all the same
}

// Only the file found is ever removed: never one of another identity at
// its name, nor a hidden or system one, and nothing once it is gone.
TEST_F(FilesWin32Test, ARemovalTakesOnlyTheFileFound) {
  dir_.Write("A.TMP", "");
  dir_.Write("B.TMP", "");
  dir_.Write("H.TMP", "");
  dir_.SetAttributes("H.TMP", FILE_ATTRIBUTE_HIDDEN);
  const FileIdentity a = IdentityAt(dir_, "A.TMP");
  // B.TMP exists, but it is not the file that `a` identifies, so it counts as not found and stays.
  EXPECT_EQ(kFileNotFound, DeleteIfStillFile(dir_.Wide("B.TMP"), a, true));
  // The identity matches here, so it is the hidden attribute alone that makes the file count as
  // not found.
  EXPECT_EQ(kFileNotFound, DeleteAsFound(dir_, "H.TMP", true));
  EXPECT_EQ(kNoError, DeleteIfStillFile(dir_.Wide("A.TMP"), a, false));
  // All three names are still there: the two refusals and the check without `remove` deleted
  // nothing.
  EXPECT_EQ("A.TMP B.TMP H.TMP", dir_.Names());
  EXPECT_EQ(kNoError, DeleteIfStillFile(dir_.Wide("A.TMP"), a, true));
  EXPECT_EQ("B.TMP H.TMP", dir_.Names());
  EXPECT_EQ(kFileNotFound, DeleteIfStillFile(dir_.Wide("A.TMP"), a, true));
}

TEST_F(FilesWin32Test, ADeleteRemovesTheFileItCheckedNotOneSwappedIn) {
  dir_.Write("OWN.TMP", "checked");
  // Taken before the call is replaced, since DescribePath uses that same call and would set off
  // the swap too early.
  const FileIdentity checked = IdentityAt(dir_, "OWN.TMP");
  // The replacement captures nothing and reaches these because they are static. They outlive the
  // test, so they are set again below for a repeated run in the same process.
  static std::wstring name, away;
  static bool swapped = false;
  name = dir_.Wide("OWN.TMP");
  away = dir_.Wide("AWAY.TMP");
  swapped = false;
  SyscallOverride restore;
  // Another program swaps the name for a file of its own right after the
  // delete looked at the file.
  Syscalls().GetFileInformationByHandle = [](HANDLE file,
                                             BY_HANDLE_FILE_INFORMATION* info) -> BOOL {
    // The real answer is fetched first, so it describes the checked file, and the name passes to
    // the other file only afterwards.
    const BOOL told = RealSyscalls().GetFileInformationByHandle(file, info);
    if (!swapped) {
      // Set before the swap, so that a further call of this function, even one made during the
      // swap, only passes the answer on.
      swapped = true;
      EXPECT_TRUE(testing::SwapInTheirs(name, away)) << GetLastError();
    }
    return told;
  };
  EXPECT_EQ(kNoError, DeleteIfStillFile(name, checked, true));
  EXPECT_TRUE(swapped);
  // A delete by path would have taken this file; the delete through the checked handle leaves it
  // alone.
  EXPECT_EQ("theirs", dir_.Read("OWN.TMP"));
  // Windows removes the checked file under its new name; wine, which
  // deletes by the name a handle was opened with, then deletes nothing.
  const std::string names = dir_.Names();
  EXPECT_TRUE(names == "OWN.TMP" || names == "AWAY.TMP OWN.TMP") << names;
}

TEST_F(FilesWin32Test, IdentityFollowsTheFileNotTheName) {
  dir_.Write("MAX.LOG", "12345");
  FileIdentity by_name;
  int64_t length = 0;
  DWORD attributes = 0;
  ASSERT_EQ(kNoError,
            DescribePath(dir_.Wide("max.log"), FileOperation::kStat, &by_name, &length, &attributes));
  EXPECT_EQ(5, length);
  FileNumber number = 0;
  ASSERT_EQ(kNoError, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &number));
  FileIdentity by_number;
  ASSERT_EQ(kNoError, IdentifyOpenFile(number, &by_number, &length));
  // An identity is the volume serial number and the file index, so two spellings of the name and
  // an open number all lead to the same one.
  EXPECT_EQ(by_name, by_number);
  dir_.Write("OTHER.LOG", "");
  FileIdentity other;
  ASSERT_EQ(kNoError, DescribePath(dir_.Wide("OTHER.LOG"), FileOperation::kStat, &other, &length,
                                   &attributes));
  // Both files exist at this moment, which the comparison needs: Windows may give the index of a
  // deleted file to a new one.
  EXPECT_FALSE(other == by_name);
  EXPECT_EQ(kFileNotFound, DescribePath(dir_.Wide("GONE.LOG"), FileOperation::kStat, &other,
                                        &length, &attributes));
}

}  // namespace
}  // namespace velkor::host::win32
