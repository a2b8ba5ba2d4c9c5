// The built velkor.exe against other Windows programs that hold or append
// to the log: share modes are seen only between Windows handles, so these
// run here and not in the POSIX end-to-end tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/scratch_dir_win32_for_tests.h"
#include "tests/log_fixtures.h"

namespace velkor::host::win32 {
namespace {

using testing::ScratchDir;
using test_support::DaysLog;

struct ExeRun {
  std::string output;
  DWORD exit_code = 0xffffffff;
};

// The velkor.exe of this build, beside the test program.
std::wstring VelkorExe() {
  wchar_t self[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"velkor.exe";
}

// Runs velkor.exe with `tail` in `directory`, standard output a pipe.
ExeRun RunVelkor(const ScratchDir& directory, const std::string& tail) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = write_end;
  start.hStdError = write_end;
  start.hStdInput = nullptr;
  std::wstring line = L"\"" + VelkorExe() + L"\" " + std::wstring(tail.begin(), tail.end());
  const std::wstring where = std::filesystem::path(directory.path()).wstring();
  PROCESS_INFORMATION process{};
  ExeRun run;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      where.c_str(), &start, &process)) {
    ADD_FAILURE() << "cannot start velkor.exe: " << GetLastError();
    CloseHandle(read_end);
    CloseHandle(write_end);
    return run;
  }
  CloseHandle(write_end);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    run.output.append(buffer, got);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(VelkorExeWin32Test, TrimsAndKeepsTheLogsName) {
  ScratchDir dir;
  dir.Write("Max.Log", DaysLog(4, 3));
  const ExeRun run = RunVelkor(dir, "2 max.log");
  EXPECT_TRUE(EndsWith(run.output, "Log succesfully reduced!\r\n")) << run.output;
  EXPECT_EQ(0u, run.exit_code);
  EXPECT_EQ(DaysLog(4, 3).substr(DaysLog(2, 3).size()), dir.Read("Max.Log"));
  EXPECT_EQ("Max.Log", dir.Names());
}

TEST(VelkorExeWin32Test, ALogHeldOpenForWritingIsRefusedByItsShareMode) {
  ScratchDir dir;
  const std::string log = DaysLog(4, 3);
  dir.Write("MAX.LOG", log);
  // A board that keeps its log open for appending, sharing reads and writes.
  HANDLE board = CreateFileW(dir.Wide("MAX.LOG").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, board);
  const ExeRun run = RunVelkor(dir, "2 MAX.LOG");
  CloseHandle(board);
  EXPECT_TRUE(EndsWith(run.output, "Cannot update log while it is open!\r\n")) << run.output;
  EXPECT_EQ(log, dir.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir.Names());  // no temporary file left
}

TEST(VelkorExeWin32Test, ABoardThatHoldsTheLogIsWaitedForUntilItLetsGo) {
  ScratchDir dir;
  dir.Write("MAX.LOG", DaysLog(4, 3));
  HANDLE board = CreateFileW(dir.Wide("MAX.LOG").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, board);
  const std::string entries[] = {test_support::StampedLine(4, "held 1") + "\r\n",
                                 test_support::StampedLine(4, "held 2") + "\r\n"};
  auto append = [&](const std::string& entry) {
    DWORD written = 0;
    WriteFile(board, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  };
  append(entries[0]);
  // Once the run has made its temporary file it is at the swap: the board
  // holds on a little longer than a board's own open and close would,
  // appends once more and lets go.
  std::atomic<bool> ended{false};
  std::thread holder([&] {
    const std::wstring temp_files = dir.Wide("*.TMP");
    for (;;) {
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW(temp_files.c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        break;
      }
      if (ended) break;
      Sleep(1);
    }
    Sleep(1500);
    append(entries[1]);
    CloseHandle(board);
  });
  const ExeRun run = RunVelkor(dir, "2 MAX.LOG");
  ended = true;
  holder.join();
  EXPECT_TRUE(EndsWith(run.output, "Log succesfully reduced!\r\n")) << run.output;
  EXPECT_EQ(0u, run.exit_code);
  EXPECT_EQ(DaysLog(4, 3).substr(DaysLog(2, 3).size()) + entries[0] + entries[1],
            dir.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir.Names());
}

TEST(VelkorExeWin32Test, ALogOpenedWithoutSharingIsNotFound) {
  ScratchDir dir;
  dir.Write("MAX.LOG", DaysLog(4, 3));
  HANDLE board = CreateFileW(dir.Wide("MAX.LOG").c_str(), GENERIC_READ | GENERIC_WRITE,
                             0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, board);
  const ExeRun run = RunVelkor(dir, "2 MAX.LOG");
  CloseHandle(board);
  EXPECT_EQ("\r\n\r\nMAX.LOG not found!\r\n", run.output);
  EXPECT_EQ(DaysLog(4, 3), dir.Read("MAX.LOG"));
}

TEST(VelkorExeWin32Test, EntriesABoardAppendsMeanwhileAreKept) {
  ScratchDir dir;
  dir.Write("MAX.LOG", DaysLog(30, 3));
  // The board opens, appends one entry of the last day and closes, many
  // times a second (a board appends a few lines a minute), and tries again
  // when the log is held.
  std::atomic<bool> stop{false};
  std::atomic<int> appended{0};
  std::thread board([&] {
    while (!stop) {
      HANDLE log = CreateFileW(dir.Wide("MAX.LOG").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (log == INVALID_HANDLE_VALUE) {
        Sleep(1);
        continue;
      }
      const std::string entry =
          test_support::StampedLine(30, "late " + std::to_string(appended.load())) + "\r\n";
      DWORD written = 0;
      if (WriteFile(log, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr) &&
          written == entry.size())
        ++appended;
      CloseHandle(log);
      Sleep(50);
    }
  });
  // Quiet: nothing on success, else one line with Windows' own reason.
  const ExeRun run = RunVelkor(dir, "-q 10 MAX.LOG");
  Sleep(50);
  stop = true;
  board.join();
  ASSERT_EQ("", run.output);
  ASSERT_EQ(0u, run.exit_code);
  ASSERT_GT(appended, 0);
  const std::string kept = dir.Read("MAX.LOG");
  // Every late entry is there once, after the kept days. One that the
  // board wrote in the moment between the hold and the swap is copied from
  // the old log after the swap, so it may come after one written just
  // after the swap: the entries are compared as a sorted list.
  const std::string days = DaysLog(30, 3).substr(DaysLog(20, 3).size());
  ASSERT_EQ(days, kept.substr(0, days.size()));
  std::vector<std::string> want;
  for (int i = 0; i < appended; ++i)
    want.push_back(test_support::StampedLine(30, "late " + std::to_string(i)));
  std::vector<std::string> got;
  std::istringstream lines(kept.substr(days.size()));
  for (std::string line; std::getline(lines, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ('\r', line.back());
    line.pop_back();
    got.push_back(line);
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(want, got);
  EXPECT_EQ("MAX.LOG", dir.Names());
}

TEST(VelkorExeWin32Test, AReadOnlyLogIsKept) {
  // Wine lets root write a read-only file; the program refuses it by its
  // attribute all the same.
  ScratchDir dir;
  dir.Write("MAX.LOG", DaysLog(4, 3));
  dir.SetAttributes("MAX.LOG", FILE_ATTRIBUTE_READONLY);
  const ExeRun run = RunVelkor(dir, "2 MAX.LOG");
  EXPECT_TRUE(EndsWith(run.output, "Cannot update log while it is open!\r\n")) << run.output;
  EXPECT_EQ(DaysLog(4, 3), dir.Read("MAX.LOG"));
  EXPECT_EQ("MAX.LOG", dir.Names());
}

TEST(VelkorExeWin32Test, DriveLettersAndBackslashes) {
  ScratchDir dir;
  CreateDirectoryW(dir.Wide("LOGS").c_str(), nullptr);
  dir.Write("LOGS\\MAX.LOG", DaysLog(3, 3));
  ExeRun run = RunVelkor(dir, "1 " + dir.path() + "\\logs/max.log");
  EXPECT_TRUE(EndsWith(run.output, "Log succesfully reduced!\r\n")) << run.output;
  EXPECT_EQ(DaysLog(3, 3).substr(DaysLog(2, 3).size()), dir.Read("LOGS\\MAX.LOG"));
  // A drive that does not exist: "Device unavailable" stops the existence
  // check, as a missing file does.
  DWORD drives = GetLogicalDrives();
  char missing = 'Z';
  while (missing > 'C' && (drives & (1u << (missing - 'A'))) != 0) --missing;
  run = RunVelkor(dir, std::string("1 ") + missing + ":\\MAX.LOG");
  EXPECT_EQ(std::string("\r\n\r\n") + missing + ":\\MAX.LOG not found!\r\n", run.output);
}

}  // namespace
}  // namespace velkor::host::win32
