/*
 * Exercises the replacement of a log by a shortened copy, using real files in a scratch directory.
 * The path runs from PinLog, which finds the log and yields a LogSite, through CreateTemp, OpenLog
 * and OpenTemp, to the site's Replace, which swaps the filled temporary file in and calls back to
 * copy entries that arrived late. Races and refusals are staged by putting lambdas into
 * Syscalls(); many act at one chosen moment and then pass the call on to RealSyscalls(). Those
 * lambdas capture nothing, so what they need lives in globals or statics. Results are judged by
 * the returned status, the file contents and the names left in the directory.
 */
#include "platform/log_site.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/scratch_dir_win32_for_tests.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

using testing::ScratchDir;

class LogSiteWin32Test : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so open file numbers are closed first, then
  // site_ is released, then dir_ goes. An assertion that leaves a test early still gets this
  // order.
  ~LogSiteWin32Test() override { CloseAllFiles(); }

  // The replacement as the program makes it: find the log (as site_), make
  // the temporary file, fill it, then swap; `between` runs before the swap.
  int Replace(const std::string& kept, const std::function<void()>& between = [] {}) {
    // The site is stored in the fixture and outlives this call. Tests that go on to use the
    // directory or pin again therefore call CloseAllFiles() and reset site_ themselves.
    if (int status = PinLog(dir_ / "MAX.LOG", &site_)) return status;
    FileNumber temp = 0;
    if (int status = site_->CreateTemp(dir_ / "00FFFFFF.TMP", &temp)) return status;
    // The new file is closed at once and reached again through OpenTemp, so the later steps work
    // on a file the site finds again, as the program's do.
    CloseFile(temp);
    FileNumber log = 0;
    FileNumber out = 0;
    EXPECT_EQ(kNoError, site_->OpenLog(OpenKind::kTextRead, &log));
    EXPECT_EQ(kNoError, site_->OpenTemp(OpenKind::kExtend, &out));
    // Owner and access list are adopted while the temporary file is still empty. A refusal here
    // returns before a byte is written or the swap begins, and leaves the temporary file on disk
    // for the caller to delete.
    if (int status = site_->AdoptOwnerAndMode(out)) {
      CloseFile(out);
      CloseFile(log);
      return status;
    }
    EXPECT_EQ(kNoError, WriteBlock(out, kept.data(), kept.size()));
    between();
    int copies = 0;
    bool held = false;
    // The wait is 0 seconds, so a writer holding the log is refused without waiting. The callback
    // copies nothing and only counts its calls.
    const int status = site_->Replace(
        out, log, [&] { ++copies; return CopiedPart{}; }, 0, &held);
    EXPECT_FALSE(held);
    // A swap that succeeded must have asked for late entries at least once. One that failed may
    // have stopped before asking, so no count is required of it.
    EXPECT_GE(copies, status == kNoError ? 1 : 0);
    CloseFile(out);
    CloseFile(log);
    return status;
  }

  // Declared before site_ so that it is destroyed after it: the site lets go of its files before
  // the directory goes.
  ScratchDir dir_;
  std::unique_ptr<LogSite> site_;
};

// The log is asked for as MAX.LOG but exists as Max.Log. The swapped-in file must carry the
// spelling found on disk, not the one asked for.
TEST_F(LogSiteWin32Test, TheTemporaryFileTakesTheLogsPlaceAndName) {
  dir_.Write("Max.Log", "old\r\nkept\r\n");
  EXPECT_EQ(kNoError, Replace("kept\r\n"));
  EXPECT_EQ("Max.Log", dir_.Names());
  EXPECT_EQ("kept\r\n", dir_.Read("Max.Log"));
}

TEST_F(LogSiteWin32Test, PinLogRefusesAsTheExistenceCheckDoes) {
  std::unique_ptr<LogSite> site;
  EXPECT_EQ(kFileNotFound, PinLog(dir_ / "MAX.LOG", &site));
  EXPECT_EQ(kPathNotFound, PinLog(dir_ / "NODIR\\MAX.LOG", &site));
  // A vertical bar cannot occur in a Windows file name, so this is refused as a bad name and not
  // as a missing file.
  EXPECT_EQ(kBadFileName, PinLog(dir_ / "MA|X.LOG", &site));
  dir_.Write("MAX.LOG", "");
  ASSERT_EQ(kNoError, PinLog(dir_ / "MAX.LOG", &site));
  EXPECT_EQ(dir_ / "MAX.LOG", site->RealName());
}

// Two checks are compared: the site's own, which takes a wait in seconds, and the free function,
// which takes an open file number. Both must refuse while the board's handle is open and pass once
// it is closed.
TEST_F(LogSiteWin32Test, ALogAnotherProgramHoldsOpenForWritingIsKept) {
  dir_.Write("MAX.LOG", "old\r\n");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(kNoError, PinLog(dir_ / "MAX.LOG", &site));
  EXPECT_EQ(kNoError, site->CheckNoOtherWriter(0));
  // The board shares reading, writing and deleting, so its open conflicts with nobody by share
  // mode. The checks have to notice the write access itself.
  HANDLE board = CreateFileW(dir_.Wide("MAX.LOG").c_str(), FILE_APPEND_DATA, kShareAll,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, board);
  EXPECT_EQ(kPermissionDenied, site->CheckNoOtherWriter(0));
  FileNumber log = 0;
  ASSERT_EQ(kNoError, site->OpenLog(OpenKind::kTextRead, &log));
  EXPECT_EQ(kPermissionDenied, CheckNoOtherWriter(log));
  CloseHandle(board);
  EXPECT_EQ(kNoError, CheckNoOtherWriter(log));
  EXPECT_EQ(kNoError, site->CheckNoOtherWriter(0));
}

TEST_F(LogSiteWin32Test, AWriterThatAppearsBeforeTheSwapKeepsTheLog) {
  dir_.Write("MAX.LOG", "old\r\n");
  HANDLE board = INVALID_HANDLE_VALUE;
  // The writer arrives after the temporary file is filled, so the checks made by the swap itself
  // must find it. The handle is kept outside the lambda because it has to stay open until Replace
  // has returned.
  EXPECT_EQ(kPermissionDenied, Replace("kept\r\n", [&] {
              board = CreateFileW(dir_.Wide("MAX.LOG").c_str(), FILE_APPEND_DATA,
                                  kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
              ASSERT_NE(INVALID_HANDLE_VALUE, board);
            }));
  CloseHandle(board);
  EXPECT_EQ("old\r\n", dir_.Read("MAX.LOG"));
}

// The wait for a writer that holds the log, on a clock of its own: each
// pause the program asks for moves the clock on at once, and the board the
// test holds acts on the pause it is given.
struct HeldBoard {
  static inline ULONGLONG clock = 0;
  static inline int pauses = 0;
  static inline DWORD longest_pause = 0;
  static inline HANDLE handle = INVALID_HANDLE_VALUE;
  static inline int writes_at = 0;    // the pause at which it appends "B"
  static inline int lets_go_at = 0;   // the pause at which it appends "C" and closes; 0: never

  static void Append(const char* entry) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, entry, static_cast<DWORD>(std::strlen(entry)), &written,
                          nullptr));
  }

  static inline DWORD share = kShareAll;

  // Appends "A" as soon as it is open, so a log of "old\r\n" grows from 5 to 8 bytes before the
  // code under test looks at it again.
  static void Open(const std::wstring& path) {
    handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    Append("A\r\n");
  }

  // May be called again after the board has let go by itself; the invalid handle marks that there
  // is nothing to close.
  static void Close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  // Time moves only here, so a wait of 30 seconds takes no real time. The count goes up before it
  // is compared, making the first pause number 1, which is why a lets_go_at of 0 never matches.
  // Once the handle is closed only the clock and the counters change.
  static void Pause(DWORD milliseconds) {
    clock += milliseconds;
    longest_pause = std::max(longest_pause, milliseconds);
    ++pauses;
    if (handle == INVALID_HANDLE_VALUE) return;
    if (pauses == writes_at) Append("B\r\n");
    if (pauses == lets_go_at) {
      Append("C\r\n");
      Close();
    }
  }

  static ULONGLONG Now() { return clock; }
};

TEST_F(LogSiteWin32Test, AWriterThatHoldsTheLogIsWaitedForWithinTheBound) {
  // Most boards let others read and write the log but not delete it.
  constexpr DWORD kNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // The expected text shows how far the wait got. "B" comes at pause 102 and "C" at pause 105, so
  // a log ending in "A" means fewer than 102 pauses, one ending in "B" means the bound ran out
  // while the board still held on, and one with "C" means the board let go. Text starting with
  // "kept" is the new log, text starting with "old" the untouched one.
  struct Case {
    const char* what;
    bool held_at_the_check;  // else it opens the log after the checks, before the swap
    DWORD share;             // the board's share mode
    int wait_seconds;
    int lets_go_at;  // 0: never
    int status;
    const char* log;
  } cases[] = {
      {"lets go while the check waits", true, kShareAll, 30, 105, kNoError,
       "kept\r\nA\r\nB\r\nC\r\n"},
      {"lets go while the check waits, sharing no delete", true, kNoDelete, 30, 105, kNoError,
       "kept\r\nA\r\nB\r\nC\r\n"},
      {"lets go while the swap waits", false, kNoDelete, 30, 105, kNoError,
       "kept\r\nA\r\nB\r\nC\r\n"},
      {"outlasts the bound at the check", true, kShareAll, 3, 0, kPermissionDenied,
       "old\r\nA\r\nB\r\n"},
      {"outlasts the bound at the check, sharing no delete", true, kNoDelete, 3, 0,
       kPermissionDenied, "old\r\nA\r\nB\r\n"},
      {"outlasts the bound at the swap", false, kShareAll, 3, 0, kPermissionDenied,
       "old\r\nA\r\nB\r\n"},
      {"no wait, held at the check", true, kNoDelete, 0, 0, kPermissionDenied, "old\r\nA\r\n"},
      {"no wait, held at the swap", false, kShareAll, 0, 0, kPermissionDenied, "old\r\nA\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyscallOverride restore;
    Syscalls().Sleep = [](DWORD milliseconds) { HeldBoard::Pause(milliseconds); };
    Syscalls().GetTickCount64 = [] { return HeldBoard::Now(); };
    // An arbitrary start well above zero; the bounds checked below are measured from it.
    HeldBoard::clock = 1000000;
    HeldBoard::pauses = 0;
    HeldBoard::longest_pause = 0;
    // Past the board's own open and close (a hundred quick tries): a writer
    // that holds the log.
    HeldBoard::writes_at = 102;
    HeldBoard::lets_go_at = c.lets_go_at;
    HeldBoard::share = c.share;
    dir_.Write("MAX.LOG", "old\r\n");
    // Opened before PinLog, so the log is also pinned, and the temporary file made, while the
    // writer holds it. This has to work even when the board does not share deletion.
    if (c.held_at_the_check) HeldBoard::Open(dir_.Wide("MAX.LOG"));

    ASSERT_EQ(kNoError, PinLog(dir_ / "MAX.LOG", &site_));
    FileNumber temp = 0;
    ASSERT_EQ(kNoError, site_->CreateTemp(dir_ / "00FFFFFF.TMP", &temp));
    CloseFile(temp);
    // The checks before the swap, in the program's order, before it opens
    // the log to complete the temporary file.
    int status = site_->CheckReplaceable();
    // Asked only if the log can be replaced at all, and with the case's own wait. A refusal here
    // skips the whole swap, so the status goes straight to the comparison below.
    if (status == kNoError) status = site_->CheckNoOtherWriter(c.wait_seconds);
    if (status == kNoError) {
      // Both checks have passed by now, so only the swap's own wait can deal with this board.
      if (!c.held_at_the_check) HeldBoard::Open(dir_.Wide("MAX.LOG"));
      FileNumber log = 0;
      FileNumber out = 0;
      ASSERT_EQ(kNoError, site_->OpenLog(OpenKind::kTextRead, &log));
      ASSERT_EQ(kNoError, site_->OpenTemp(OpenKind::kExtend, &out));
      ASSERT_EQ(kNoError, WriteBlock(out, "kept\r\n", 6));
      // What the program's late copy does: the old log from after "old".
      int64_t copied = 5;
      ASSERT_EQ(kNoError, MovePosition(log, copied));
      // May be called repeatedly. Each call copies what lies between copied and the present end of
      // the log, then moves copied on by the bytes written. With only "A" appended the log is 8
      // bytes long, so 3 are read and copied becomes 8; a further call with nothing new returns
      // without reading.
      auto copy_late = [&] {
        int64_t length = 0;
        if (FileLength(log, &length) != kNoError || length <= copied)
          return CopiedPart{copied, false};
        std::string late(static_cast<size_t>(length - copied), '\0');
        size_t got = 0;
        if (ReadBlockInto(log, late.data(), late.size(), &got) != kNoError)
          return CopiedPart{copied, false};
        if (WriteBlock(out, late.data(), got) == kNoError) copied += static_cast<int64_t>(got);
        return CopiedPart{copied, false};
      };
      bool held = false;
      status = site_->Replace(out, log, copy_late, c.wait_seconds, &held);
      EXPECT_FALSE(held);
    }
    // Boards that never let go are still open here. They are closed before the log is read and
    // before the next case opens its own; for the others this does nothing.
    HeldBoard::Close();
    CloseAllFiles();
    site_.reset();
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.log, dir_.Read("MAX.LOG"));
    if (c.wait_seconds == 0) {
      // Refused once the board's own open has had its quick tries: no
      // pause of a wait.
      EXPECT_LE(HeldBoard::longest_pause, 10u);
    } else if (c.lets_go_at == 0) {
      // The pauses grew while the bound lasted, and the bound ended the wait.
      EXPECT_EQ(500u, HeldBoard::longest_pause);
      EXPECT_GE(HeldBoard::clock, 1000000u + 1000u * c.wait_seconds);
      EXPECT_LT(HeldBoard::clock, 1000000u + 1000u * (c.wait_seconds + 1));
    } else {
      // The board lets go during pause 105, and the program must notice at its next try: one more
      // pause would make the count 106.
      EXPECT_EQ(c.lets_go_at, HeldBoard::pauses);
    }
    // After a refused swap the temporary file is still there and is removed. After a successful
    // one its name is already gone and the call finds nothing.
    DeleteFileW(dir_.Wide("00FFFFFF.TMP").c_str());  // the program's own cleanup
    EXPECT_EQ("MAX.LOG", dir_.Names());
  }
}

TEST_F(LogSiteWin32Test, AMoveThatFailsLeavesTheLog) {
  dir_.Write("MAX.LOG", "old\r\n");
  SyscallOverride restore;
  // Every move is refused with access denied, so trying again cannot help. The refusal must come
  // back as a status, with the old log still under its name.
  Syscalls().MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) -> BOOL {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  EXPECT_EQ(kPermissionDenied, Replace("kept\r\n"));
  EXPECT_EQ("old\r\n", dir_.Read("MAX.LOG"));
}

// A board's whole open, append and close in the moment between the hold
// and the move.
std::wstring g_log_path;

// The entry goes into the old file after the swap's last look and just before the real move. Only
// a copy made after the move can save it. The old log then measures 5 + 6 = 11 bytes, so the late
// copy takes copied from 5 to 11.
TEST_F(LogSiteWin32Test, EntriesThatSlipInBeforeTheMoveAreCopiedToo) {
  dir_.Write("MAX.LOG", "old\r\n");
  g_log_path = dir_.Wide("MAX.LOG");
  SyscallOverride restore;
  // The board opens by name, so it reaches the old log while that still owns the name. The real
  // move follows with unchanged arguments.
  Syscalls().MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    HANDLE board = CreateFileW(g_log_path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(board, "late\r\n", 6, &written, nullptr);
    CloseHandle(board);
    return RealSyscalls().MoveFileExW(from, to, flags);
  };
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(kNoError, PinLog(dir_ / "MAX.LOG", &site));
  FileNumber temp = 0;
  ASSERT_EQ(kNoError, site->CreateTemp(dir_ / "00FFFFFF.TMP", &temp));
  CloseFile(temp);
  FileNumber log = 0;
  FileNumber out = 0;
  ASSERT_EQ(kNoError, site->OpenLog(OpenKind::kTextRead, &log));
  ASSERT_EQ(kNoError, site->OpenTemp(OpenKind::kExtend, &out));
  ASSERT_EQ(kNoError, WriteBlock(out, "kept\r\n", 6));
  // What the program's late copy does: the old log from where it was.
  int64_t copied = 5;
  ASSERT_EQ(kNoError, MovePosition(log, copied));
  // Reads through the number opened before the swap. That handle stays with the old file after the
  // name has passed to the new one, so late entries can still be reached.
  auto copy_late = [&] {
    int64_t length = 0;
    if (FileLength(log, &length) != kNoError || length <= copied) return CopiedPart{copied, false};
    std::string late(static_cast<size_t>(length - copied), '\0');
    size_t got = 0;
    if (ReadBlockInto(log, late.data(), late.size(), &got) != kNoError)
      return CopiedPart{copied, false};
    if (WriteBlock(out, late.data(), got) == kNoError) copied += static_cast<int64_t>(got);
    return CopiedPart{copied, false};
  };
  bool held = false;
  EXPECT_EQ(kNoError, site->Replace(out, log, copy_late, 30, &held));
  EXPECT_FALSE(held);
  CloseFile(out);
  CloseFile(log);
  EXPECT_EQ("kept\r\nlate\r\n", dir_.Read("MAX.LOG"));
  site.reset();
  EXPECT_EQ("MAX.LOG", dir_.Names());
}

// The old log's second name beside the temporary file, while the swap
// needs it.
std::wstring g_keep_path;

// The second name may belong to somebody else, either from the start or because the link was
// replaced during the run. The swap must succeed in both cases, and its cleanup must not delete a
// file merely because it bears that name.
TEST_F(LogSiteWin32Test, AFileAtTheOldLogsSecondNameIsLeftAlone) {
  // The name of the temporary file used by Replace with ".old" added.
  g_keep_path = dir_.Wide("00FFFFFF.TMP.old");
  struct Case {
    const char* what;
    bool planted;          // there before the run
    void (*before_move)();  // in the moment between the hold and the move
  } cases[] = {
      {"planted before", true, [] {}},
      {"put in place of the link",
       false,
       [] {
         // Also proves that the link exists at the moment of the move: without it the deletion
         // would fail and so would the test.
         ASSERT_TRUE(DeleteFileW(g_keep_path.c_str())) << GetLastError();
         HANDLE theirs = CreateFileW(g_keep_path.c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
         DWORD written = 0;
         WriteFile(theirs, "theirs", 6, &written, nullptr);
         CloseHandle(theirs);
       }},
  };
  // Static, so that the move hook can call it without capturing the current case.
  static void (*before_move)() = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyscallOverride restore;
    dir_.Write("MAX.LOG", "old\r\nkept\r\n");
    if (c.planted) dir_.Write("00FFFFFF.TMP.old", "theirs");
    before_move = c.before_move;
    Syscalls().MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
      before_move();
      return RealSyscalls().MoveFileExW(from, to, flags);
    };
    EXPECT_EQ(kNoError, Replace("kept\r\n"));
    CloseAllFiles();
    site_.reset();
    EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
    EXPECT_EQ("theirs", dir_.Read("00FFFFFF.TMP.old"));
    EXPECT_EQ("00FFFFFF.TMP.old MAX.LOG", dir_.Names());
    DeleteFileW(g_keep_path.c_str());
  }
}

std::wstring g_away_path;

// Checks that the link is made from the file the program holds, not from whatever bears the log's
// name at that moment. In either outcome the original contents survive as AWAY.LOG, and no second
// name is left over.
TEST_F(LogSiteWin32Test, TheSecondNameIsTheHeldLogsOrTheSwapStops) {
  dir_.Write("MAX.LOG", "old\r\nkept\r\n");
  g_log_path = dir_.Wide("MAX.LOG");
  g_away_path = dir_.Wide("AWAY.LOG");
  SyscallOverride restore;
  // Another program renames the log away and puts a file of its own under
  // its name, just before the second name is made.
  Syscalls().NtSetInformationFile = [](HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                       ULONG size, FILE_INFORMATION_CLASS what) -> NTSTATUS {
    // Acts on the first link request only. Once AWAY.LOG exists the condition is false, and later
    // requests pass straight through.
    if (what == FileLinkInformation &&
        GetFileAttributesW(g_away_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      EXPECT_TRUE(testing::SwapInTheirs(g_log_path, g_away_path)) << GetLastError();
    }
    return RealSyscalls().NtSetInformationFile(file, status, information, size, what);
  };
  const int status = Replace("kept\r\n");
  CloseAllFiles();
  site_.reset();
  DeleteFileW(dir_.Wide("00FFFFFF.TMP").c_str());  // the program's own cleanup
  // Windows names the held file, so the swap goes on; wine names the file
  // now under the log's name, so the swap stops and that file stays.
  if (status == kNoError) {
    EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
  } else {
    EXPECT_EQ(kPermissionDenied, status);
    EXPECT_EQ("theirs", dir_.Read("MAX.LOG"));
  }
  EXPECT_EQ("old\r\nkept\r\n", dir_.Read("AWAY.LOG"));
  EXPECT_EQ("AWAY.LOG MAX.LOG", dir_.Names());
}

// The console's control handler, on a thread of its own as Windows runs it.
DWORD WINAPI RunControlHandler(void*) {
  RemoveOwnFiles();
  return 0;
}

TEST_F(LogSiteWin32Test, StoppedAtTheSwapTheRunLeavesOnlyTheLog) {
  dir_.Write("MAX.LOG", "old\r\nkept\r\n");
  g_keep_path = dir_.Wide("00FFFFFF.TMP.old");
  SyscallOverride restore;
  // Ctrl-C, or the console closed, while the old log has its second name:
  // the handler removes it and the temporary file, and the temporary file
  // (still open, so only marked to go) is never moved over the log.
  Syscalls().NtSetInformationFile = [](HANDLE file, IO_STATUS_BLOCK* status,
                                       void* information, ULONG size,
                                       FILE_INFORMATION_CLASS what) -> NTSTATUS {
    // The link is made first and its real status returned, so the swap is told that all went well.
    // It has to find out for itself that its temporary file has been removed.
    const NTSTATUS linked =
        RealSyscalls().NtSetInformationFile(file, status, information, size, what);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(g_keep_path.c_str()));
    RemoveOwnFiles();
    return linked;
  };
  EXPECT_NE(kNoError, Replace("kept\r\n"));
  CloseAllFiles();
  site_.reset();
  EXPECT_EQ("old\r\nkept\r\n", dir_.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir_.Names());
}

// The counterpart of a stop before the move: here the handler comes too late to take anything
// away, and the new log must stand.
TEST_F(LogSiteWin32Test, StoppedDuringTheMoveTheNewLogStays) {
  dir_.Write("MAX.LOG", "old\r\nkept\r\n");
  g_keep_path = dir_.Wide("00FFFFFF.TMP.old");
  static HANDLE handler = nullptr;
  SyscallOverride restore;
  // The handler starts while the move runs: it waits for the move, then
  // finds nothing of the program's own left to remove.
  Syscalls().MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    handler = CreateThread(nullptr, 0, &RunControlHandler, nullptr, 0, nullptr);
    // A timeout is the wanted result. It shows that RemoveOwnFiles is still blocked after 100
    // milliseconds with the move under way; had it run through, the temporary file could have been
    // removed before the move.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(handler, 100));
    return RealSyscalls().MoveFileExW(from, to, flags);
  };
  EXPECT_EQ(kNoError, Replace("kept\r\n"));
  ASSERT_NE(nullptr, handler);
  // The handler may still be running when Replace returns. The directory is inspected only after
  // it has ended, so that anything it removed by mistake would show.
  WaitForSingleObject(handler, INFINITE);
  CloseHandle(handler);
  CloseAllFiles();
  site_.reset();
  EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir_.Names());
}

TEST_F(LogSiteWin32Test, StoppedBeforeTheSwapTheLogStays) {
  dir_.Write("MAX.LOG", "old\r\nkept\r\n");
  // The removal falls after the temporary file is filled and before the swap, while both file
  // numbers are open. The swap must then report a failure and not put a file that is due to vanish
  // in the log's place.
  EXPECT_NE(kNoError, Replace("kept\r\n", [] { RemoveOwnFiles(); }));
  CloseAllFiles();
  site_.reset();
  EXPECT_EQ("old\r\nkept\r\n", dir_.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir_.Names());
}

// A board that appended to the new log ahead of the late entries would put the entries out of
// order. The new log must therefore be closed to other writers from the instant it has the name.
TEST_F(LogSiteWin32Test, NoOtherProgramWritesTheNewLogBeforeTheLateEntries) {
  dir_.Write("MAX.LOG", "old\r\nkept\r\n");
  static std::wstring log_path;
  static DWORD refused_after_move = 0;
  log_path = dir_.Wide("MAX.LOG");
  refused_after_move = 0;
  SyscallOverride restore;
  Syscalls().MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    const BOOL moved = RealSyscalls().MoveFileExW(from, to, flags);
    // A board's open right after the move meets the program's own handle.
    HANDLE board = CreateFileW(log_path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    // This board shares everything, so a sharing violation can only come from a handle already
    // open on the new log that does not share writing. The error is fetched at once, before
    // another call can overwrite it.
    if (board == INVALID_HANDLE_VALUE) {
      refused_after_move = GetLastError();
    } else {
      CloseHandle(board);
    }
    return moved;
  };
  EXPECT_EQ(kNoError, Replace("kept\r\n"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), refused_after_move);
  CloseAllFiles();
  site_.reset();
  EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
}

// Counts the calls of the move hook, including the one that is let through.
int g_moves_refused = 0;

TEST_F(LogSiteWin32Test, AMoveRefusedByABoardsOpenIsTriedAgain) {
  dir_.Write("MAX.LOG", "old\r\n");
  SyscallOverride restore;
  g_moves_refused = 0;
  // The board got in between the hold and the move, once.
  Syscalls().MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    // The first call sees 0, is refused and leaves 1; the second sees 1, goes through and leaves
    // 2. Replace passes a wait of 0, so this second try has to happen even when no waiting is
    // allowed.
    if (g_moves_refused++ == 0) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    return RealSyscalls().MoveFileExW(from, to, flags);
  };
  EXPECT_EQ(kNoError, Replace("kept\r\n"));
  EXPECT_EQ(2, g_moves_refused);
  EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir_.Names());
}

// The name leads to a different file at the swap than it did when the log was pinned. Going by
// name alone would destroy that other file, so the swap must refuse and leave both in place.
TEST_F(LogSiteWin32Test, ALogSwappedForAnotherFileIsKept) {
  dir_.Write("MAX.LOG", "old\r\n");
  EXPECT_EQ(kPermissionDenied, Replace("kept\r\n", [&] {
              // Another file under the log's name: the one found is moved
              // away (the program's handles let others rename it).
              ASSERT_TRUE(MoveFileW(dir_.Wide("MAX.LOG").c_str(),
                                    dir_.Wide("AWAY.LOG").c_str()));
              dir_.Write("MAX.LOG", "other\r\n");
            }));
  EXPECT_EQ("other\r\n", dir_.Read("MAX.LOG"));
  EXPECT_EQ("old\r\n", dir_.Read("AWAY.LOG"));
}

TEST_F(LogSiteWin32Test, AFailedSyncLeavesTheLog) {
  dir_.Write("MAX.LOG", "old\r\n");
  SyscallOverride restore;
  EXPECT_EQ(25, Replace("kept\r\n", [] {
              // Put in only just before the swap, so the earlier steps run with the real flush.
              // The data must reach the disk before the old log gives up its name, hence a failed
              // flush has to end the swap with the log unchanged.
              Syscalls().FlushFileBuffers = [](HANDLE) -> BOOL {
                SetLastError(ERROR_WRITE_FAULT);
                return FALSE;
              };
            }));
  EXPECT_EQ("old\r\n", dir_.Read("MAX.LOG"));
}

TEST_F(LogSiteWin32Test, TheTemporaryFileIsAlwaysMadeFresh) {
  dir_.Write("MAX.LOG", "old\r\n");
  dir_.Write("00FFFFFF.TMP", "stale");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(kNoError, PinLog(dir_ / "MAX.LOG", &site));
  FileNumber temp = 0;
  ASSERT_EQ(kNoError, site->CreateTemp(dir_ / "00FFFFFF.TMP", &temp));
  CloseFile(temp);
  // Reading nothing shows that the stale contents did not survive into the new file, where they
  // would have stood ahead of the kept entries.
  EXPECT_EQ("", dir_.Read("00FFFFFF.TMP"));
  // The removal takes only the file made here.
  EXPECT_EQ(kNoError, site->RemoveTemp());
  EXPECT_EQ(kFileNotFound, site->RemoveTemp());
  EXPECT_EQ("MAX.LOG", dir_.Names());

  // A read-only file is not treated as a leftover: creation is refused and the contents stay.
  dir_.Write("00AAAAAA.TMP", "read-only");
  dir_.SetAttributes("00AAAAAA.TMP", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(kPathFileAccessError, site->CreateTemp(dir_ / "00AAAAAA.TMP", &temp));
  EXPECT_EQ("read-only", dir_.Read("00AAAAAA.TMP"));
  // The log itself is never taken for a stale temporary file.
  EXPECT_EQ(kPathFileAccessError, site->CreateTemp(dir_ / "MAX.LOG", &temp));
  EXPECT_EQ("old\r\n", dir_.Read("MAX.LOG"));
}

// The parts `what` of the security of `entry`, as text.
std::string SecurityOf(const ScratchDir& dir, const std::string& entry,
                       SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION) {
  HANDLE file = CreateFileW(dir.Wide(entry).c_str(), READ_CONTROL, kShareAll, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::string text = "none";
  if (GetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) == ERROR_SUCCESS) {
    char* converted = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                             what, &converted, nullptr)) {
      text = converted;
      LocalFree(converted);
    }
    LocalFree(descriptor);
  }
  CloseHandle(file);
  return text;
}

// Gives `entry` the security of the descriptor `sddl`.
void SetSecurity(const ScratchDir& dir, const std::string& entry, const std::string& sddl) {
  HANDLE file = CreateFileW(dir.Wide(entry).c_str(), WRITE_DAC, kShareAll, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_TRUE(SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor))
      << GetLastError();
  LocalFree(descriptor);
  CloseHandle(file);
}

// The owner of a file made here, as text ("S-1-5-...").
std::string OwnSid(const ScratchDir& dir) {
  dir.Write("OWN.TMP", "");
  std::string owner = SecurityOf(dir, "OWN.TMP", OWNER_SECURITY_INFORMATION);
  DeleteFileW(dir.Wide("OWN.TMP").c_str());
  return owner.substr(2);  // after "O:"
}

TEST_F(LogSiteWin32Test, TheNewLogKeepsTheOldLogsAccessListAndAttributes) {
  const std::string me = OwnSid(dir_);
  // In the lists SY is the system, WD is everybody, FA full access, FR reading and FW writing. The
  // test's own owner has full access in each given list, so that the log can be read and rewritten
  // afterwards.
  struct Case {
    const char* what;
    std::string access_list;  // empty: as the directory gave it
    DWORD attributes;
  } cases[] = {
      {"as made", "", 0},
      {"closed to others", "D:(A;;FA;;;SY)(A;;FA;;;" + me + ")", FILE_ATTRIBUTE_ARCHIVE},
      {"read by everybody", "D:(A;;FA;;;SY)(A;;FA;;;" + me + ")(A;;FR;;;WD)",
       FILE_ATTRIBUTE_HIDDEN},
      {"written by everybody", "D:(A;;FA;;;" + me + ")(A;;FRFW;;;WD)",
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("MAX.LOG", "old\r\nkept\r\n");
    if (!c.access_list.empty()) SetSecurity(dir_, "MAX.LOG", c.access_list);
    // An attribute value of 0 in the table stands for a file with none set, which Windows
    // expresses as FILE_ATTRIBUTE_NORMAL.
    dir_.SetAttributes("MAX.LOG", c.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : c.attributes);
    // As the host keeps it, which may not be the list as it was given.
    const std::string before = SecurityOf(dir_, "MAX.LOG");
    // Owner and group are compared apart from the access list, so a failure tells which of them
    // was lost.
    const std::string owner_before =
        SecurityOf(dir_, "MAX.LOG", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
    const DWORD attributes_before = GetFileAttributesW(dir_.Wide("MAX.LOG").c_str());
    ASSERT_EQ(kNoError, Replace("kept\r\n"));
    EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
    EXPECT_EQ(before, SecurityOf(dir_, "MAX.LOG"));
    EXPECT_EQ(owner_before,
              SecurityOf(dir_, "MAX.LOG", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION));
    EXPECT_EQ(attributes_before, GetFileAttributesW(dir_.Wide("MAX.LOG").c_str()));
    EXPECT_EQ("MAX.LOG", dir_.Names());
    CloseAllFiles();
    site_.reset();
    // Windows can refuse to create a file over one that is hidden or a system file, so the
    // attributes are cleared before the next case writes the log afresh.
    dir_.SetAttributes("MAX.LOG", FILE_ATTRIBUTE_NORMAL);
  }
}

// Calls of the security faked below.
int g_owner_sets = 0;
int g_list_sets = 0;

// The owner is copied if possible, the access list without fail. Each case refuses only requests
// that involve the owner, so the swap succeeds only if the program falls back to asking for the
// list alone.
TEST_F(LogSiteWin32Test, AnOwnerThatCannotBeSetStillGetsTheAccessListCopied) {
  const std::string me = OwnSid(dir_);
  const std::string closed = "D:(A;;FA;;;SY)(A;;FA;;;" + me + ")";
  struct Case {
    const char* what;
    void (*refuse)();
  } cases[] = {
      {"no right to open for a new owner",
       [] {
         Syscalls().ReOpenFile = [](HANDLE file, DWORD access, DWORD share, DWORD flags) -> HANDLE {
           // Refuses only a reopening that asks for the right to change the owner. One with fewer
           // rights goes through to Windows.
           if ((access & WRITE_OWNER) != 0) {
             SetLastError(ERROR_ACCESS_DENIED);
             return INVALID_HANDLE_VALUE;
           }
           return RealSyscalls().ReOpenFile(file, access, share, flags);
         };
       }},
      {"the owner is refused",
       [] {
         Syscalls().SetKernelObjectSecurity = [](HANDLE file, SECURITY_INFORMATION what,
                                                 PSECURITY_DESCRIPTOR descriptor) -> BOOL {
           if ((what & OWNER_SECURITY_INFORMATION) != 0) {
             ++g_owner_sets;
             SetLastError(ERROR_INVALID_OWNER);
             return FALSE;
           }
           ++g_list_sets;
           return RealSyscalls().SetKernelObjectSecurity(file, what, descriptor);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyscallOverride restore;
    dir_.Write("MAX.LOG", "old\r\nkept\r\n");
    SetSecurity(dir_, "MAX.LOG", closed);
    const std::string before = SecurityOf(dir_, "MAX.LOG");
    dir_.Write("FRESH.LOG", "");
    // Guards the test itself: if a new file got the same list anyway, the comparison after the
    // swap would prove nothing.
    ASSERT_NE(before, SecurityOf(dir_, "FRESH.LOG")) << "the list would be the same anyway";
    DeleteFileW(dir_.Wide("FRESH.LOG").c_str());
    c.refuse();
    ASSERT_EQ(kNoError, Replace("kept\r\n"));
    EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
    EXPECT_EQ(before, SecurityOf(dir_, "MAX.LOG"));
    CloseAllFiles();
    site_.reset();
  }
  // Only the second case counts. It must make exactly one attempt that includes the owner and then
  // one for the list alone.
  EXPECT_EQ(1, g_owner_sets);
  EXPECT_EQ(1, g_list_sets);
}

// Without its access list the new log could be open to people the old one kept out, so every
// failure to copy the list must end the run with the old log, its text and its list unchanged. The
// cases differ in where the copying breaks and which status results.
TEST_F(LogSiteWin32Test, AnAccessListThatCannotBeCopiedKeepsTheLog) {
  const std::string me = OwnSid(dir_);
  struct Case {
    const char* what;
    void (*refuse)();
    int status;
  } cases[] = {
      {"no right to change the list",
       [] {
         Syscalls().ReOpenFile = [](HANDLE, DWORD, DWORD, DWORD) -> HANDLE {
           SetLastError(ERROR_ACCESS_DENIED);
           return INVALID_HANDLE_VALUE;
         };
       },
       kPermissionDenied},
      {"the list is refused",
       [] {
         Syscalls().SetKernelObjectSecurity = [](HANDLE, SECURITY_INFORMATION,
                                                 PSECURITY_DESCRIPTOR) -> BOOL {
           SetLastError(ERROR_PRIVILEGE_NOT_HELD);
           return FALSE;
         };
       },
       kPermissionDenied},
      {"the list is dropped silently",
       [] {
         // Reports success but changes nothing. Only reading the list back and comparing it can
         // reveal this, and the result must count as a refusal.
         Syscalls().SetKernelObjectSecurity = [](HANDLE, SECURITY_INFORMATION,
                                                 PSECURITY_DESCRIPTOR) -> BOOL { return TRUE; };
       },
       kPermissionDenied},
      {"the old list cannot be read",
       [] {
         Syscalls().GetSecurityInfo = [](HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*,
                                         PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*) -> DWORD {
           // GetSecurityInfo returns its error code directly, so no last error is set here. The
           // code must reach the caller as out of memory, not as a denied permission.
           return ERROR_NOT_ENOUGH_MEMORY;
         };
       },
       kOutOfMemory},
      {"an error nothing names",
       [] {
         // An error without a status of its own must come back as the general refusal for a
         // replacement.
         Syscalls().SetKernelObjectSecurity = [](HANDLE, SECURITY_INFORMATION,
                                                 PSECURITY_DESCRIPTOR) -> BOOL {
           SetLastError(ERROR_INVALID_SECURITY_DESCR);
           return FALSE;
         };
       },
       OtherRefusal(FileOperation::kReplace)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyscallOverride restore;
    dir_.Write("MAX.LOG", "old\r\nkept\r\n");
    SetSecurity(dir_, "MAX.LOG", "D:(A;;FA;;;SY)(A;;FA;;;" + me + ")");
    const std::string before = SecurityOf(dir_, "MAX.LOG");
    c.refuse();
    EXPECT_EQ(c.status, Replace("kept\r\n"));
    EXPECT_EQ("old\r\nkept\r\n", dir_.Read("MAX.LOG"));
    EXPECT_EQ(before, SecurityOf(dir_, "MAX.LOG"));
    CloseAllFiles();
    site_.reset();
    // Replace leaves the temporary file behind when it fails, so it is removed before the next
    // case.
    DeleteFileW(dir_.Wide("00FFFFFF.TMP").c_str());
  }
}

TEST_F(LogSiteWin32Test, WhereTheVolumeKeepsNoAccessListsNoneIsCopied) {
  dir_.Write("MAX.LOG", "old\r\nkept\r\n");
  SyscallOverride restore;
  // The flags lack FILE_PERSISTENT_ACLS, by which a volume says that it stores access lists. The
  // program must then skip the copying and still complete the swap.
  Syscalls().GetVolumeInformationByHandleW = [](HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD,
                                                LPDWORD flags, LPWSTR, DWORD) -> BOOL {
    *flags = FILE_CASE_PRESERVED_NAMES;  // as FAT has it
    return TRUE;
  };
  Syscalls().SetKernelObjectSecurity = [](HANDLE, SECURITY_INFORMATION,
                                          PSECURITY_DESCRIPTOR) -> BOOL {
    ADD_FAILURE() << "an access list set where none is kept";
    return FALSE;
  };
  EXPECT_EQ(kNoError, Replace("kept\r\n"));
  EXPECT_EQ("kept\r\n", dir_.Read("MAX.LOG"));
}

// What another run would meet in the log's directory: the mutex, as another
// thread sees it (a thread that owns a mutex may take it again).
DWORD OtherRunWaits(const std::wstring& log_path) {
  struct Probe {
    std::wstring name;
    DWORD waited = 0;
  } probe{DirectoryLockName(log_path)};
  // CreateMutexW opens the existing mutex if a run already made one of that name. The wait of 0
  // reports at once: WAIT_OBJECT_0 if it was free, WAIT_TIMEOUT if another thread owns it. The
  // Local name is tried only when the Global one cannot be had.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID argument) -> DWORD {
        auto* p = static_cast<Probe*>(argument);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + p->name).c_str());
        if (mutex == nullptr)
          mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + p->name).c_str());
        p->waited = WaitForSingleObject(mutex, 0);
        // Given back at once, so that the probe itself does not hold the lock against the run
        // under test.
        if (p->waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
        CloseHandle(mutex);
        return 0;
      },
      &probe, 0, nullptr);
  // The thread writes to probe, which lives on this stack, so the function must not return before
  // the thread has ended.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return probe.waited;
}

// The lock lasts as long as the LogSite: free before PinLog, held while the site exists, free
// again after the reset. It belongs to the directory, not to the log.
TEST_F(LogSiteWin32Test, ASecondRunInTheDirectoryWaitsForTheFirst) {
  dir_.Write("MAX.LOG", "");
  wchar_t full[MAX_PATH + 1];
  GetFullPathNameW(dir_.Wide("MAX.LOG").c_str(), MAX_PATH + 1, full, nullptr);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), OtherRunWaits(full));
  std::unique_ptr<LogSite> site;
  // Pinned in lower case while the probe uses the upper-case path, so the lock's name must not
  // depend on the case of the spelling.
  ASSERT_EQ(kNoError, PinLog(dir_ / "max.log", &site));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), OtherRunWaits(full));
  // Another log in the same directory, spelled otherwise: the same lock.
  std::wstring other(full);
  for (wchar_t& c : other) c = static_cast<wchar_t>(towlower(c));
  // "MAX.LOG" is 7 characters long, so exactly the file name is exchanged and the directory part,
  // now in lower case, stays.
  other.replace(other.size() - 7, 7, L"sqsh.log");
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), OtherRunWaits(other));
  site.reset();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), OtherRunWaits(full));
}

}  // namespace
}  // namespace velkor::host::win32
