// A Windows board for the end-to-end tests of the Windows build: share modes
// are seen only between Windows handles, so the board that holds the log or
// appends to it must be a Windows program.
//
//   board_win32 hold FILE
//     Opens FILE for appending, sharing reads and writes, writes "y" to its
//     standard output once it holds the file ("n" when it cannot), then
//     keeps it open until its standard input ends.
//   board_win32 append FILE DAY
//     Appends numbered entries of the caller day DAY ("appended N",
//     time-stamped as StampedLine in tests/log_fixtures.h does, and CR LF),
//     opening the file, appending one and closing it each time, as a board
//     does, and trying again while the file cannot be opened, until its
//     standard input ends; then writes how many it appended to its standard
//     output.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/log_fixtures.h"

namespace {

void WriteOut(const std::string& text) {
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &done, nullptr);
}

// Blocks until standard input ends.
void WaitForTheEndOfInput() {
  char byte = 0;
  DWORD done = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr) && done > 0) {
  }
}

int Hold(const char* name) {
  HANDLE file = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  WriteOut(file != INVALID_HANDLE_VALUE ? "y" : "n");
  WaitForTheEndOfInput();
  if (file == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(file);
  return 0;
}

int Append(const char* name, int day) {
  std::atomic<bool> stop{false};
  std::thread watch([&stop] {
    WaitForTheEndOfInput();
    stop = true;
  });
  long appended = 0;
  while (!stop) {
    HANDLE file = CreateFileA(name, FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      Sleep(1);  // held by the trim, or between names: try again
      continue;
    }
    const std::string entry =
        velkor::test_support::StampedLine(day, "appended " + std::to_string(appended)) + "\r\n";
    const DWORD length = static_cast<DWORD>(entry.size());
    DWORD written = 0;
    if (WriteFile(file, entry.data(), length, &written, nullptr) && written == length)
      ++appended;
    CloseHandle(file);
    Sleep(0);
  }
  watch.join();
  WriteOut(std::to_string(appended));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "append") == 0) return Append(argv[2], std::atoi(argv[3]));
  return 2;
}
