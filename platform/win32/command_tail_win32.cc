#include "platform/command_tail.h"

#include <windows.h>

#include "platform/names.h"
#include "platform/win32/command_tail_win32.h"
#include "platform/win32/names_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {

namespace {

/// Where the program's name ends: at its closing quote when it starts with
/// one, then at the first blank or tab.
size_t AfterProgramName(std::wstring_view line) {
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    const size_t closing = line.find(L'"', 1);
    at = closing == std::wstring_view::npos ? line.size() : closing + 1;
  }
  while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  return at;
}

}  // namespace

std::string TailOfCommandLine(std::wstring_view line) {
  const size_t at = AfterProgramName(line);
  std::string tail = WideToCp437(line.substr(at));
  if (tail.size() > kMaxTextLength) tail.resize(kMaxTextLength);
  return tail;
}

std::vector<std::string> ArgumentsOfCommandLine(std::wstring_view line) {
  size_t at = AfterProgramName(line);

  std::vector<std::string> args;
  for (;;) {
    while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
    if (at >= line.size()) break;
    std::wstring word;
    bool quoted = false;
    while (at < line.size()) {
      const wchar_t c = line[at];
      if (!quoted && (c == L' ' || c == L'\t')) break;
      if (c == L'\\') {
        size_t slashes = 0;
        while (at < line.size() && line[at] == L'\\') {
          ++slashes;
          ++at;
        }
        if (at < line.size() && line[at] == L'"') {
          word.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            word.push_back(L'"');
            ++at;
          }
        } else {
          word.append(slashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          word.push_back(L'"');
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      word.push_back(c);
      ++at;
    }
    args.push_back(WideToCp437(word));
  }
  return args;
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

std::vector<std::string> CommandArguments(int argc, char** argv) {
  // The C runtime's own split went through the ANSI code page; this one
  // keeps the program's code page 437.
  (void)argc;
  (void)argv;
  const wchar_t* line = win32::Syscalls().GetCommandLineW();
  return win32::ArgumentsOfCommandLine(line != nullptr ? line : L"");
}

}  // namespace velkor::host
