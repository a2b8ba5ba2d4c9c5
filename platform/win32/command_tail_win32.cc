#include "platform/command_tail.h"

#include <windows.h>

#include "platform/names.h"
#include "platform/win32/command_tail_win32.h"
#include "platform/win32/names_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {

std::string TailOfCommandLine(std::wstring_view line) {
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    const size_t closing = line.find(L'"', 1);
    at = closing == std::wstring_view::npos ? line.size() : closing + 1;
  }
  while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  std::string tail = WideToCp437(line.substr(at));
  if (tail.size() > kMaxTextLength) tail.resize(kMaxTextLength);
  return tail;
}

}  // namespace win32

std::string CommandTail(int argc, char** argv) {
  // Windows hands the program its command line as typed, as DOS did; the C
  // library's split into arguments would drop quotes and blanks.
  (void)argc;
  (void)argv;
  const wchar_t* line = win32::Syscalls().GetCommandLineW();
  std::string tail = win32::TailOfCommandLine(line != nullptr ? line : L"");
  // The program upper-cases the tail; the names module still wants to know
  // how the user spelled the names in it.
  RememberTypedTail(tail);
  return tail;
}

}  // namespace velkor::host
