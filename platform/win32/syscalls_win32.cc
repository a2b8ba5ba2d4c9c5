/*
 * Holds two tables of Windows calls, a constant one with the real functions and a writable copy
 * that callers go through, each built on first use.
 */
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {

const SyscallTable& RealSyscalls() {
  // Entries match the struct's fields by position, so both orders must stay the same; swapping two
  // of one type, such as FlushFileBuffers and SetEndOfFile, would still compile and call the wrong
  // function.
  static const SyscallTable real = {
      &::CreateFileW,
      &::ReadFile,
      &::WriteFile,
      &::SetFilePointerEx,
      &::GetFileInformationByHandle,
      &::FlushFileBuffers,
      &::SetEndOfFile,
      &::ReOpenFile,
      &::CloseHandle,
      &::DeleteFileW,
      &::MoveFileExW,
      &::NtSetInformationFile,
      &::GetFileAttributesW,
      &::SetFileInformationByHandle,
      &::GetVolumeInformationByHandleW,
      &::GetSecurityInfo,
      &::SetKernelObjectSecurity,
      &::FindFirstFileW,
      &::FindNextFileW,
      &::FindClose,
      &::GetLogicalDrives,
      &::GetFullPathNameW,
      &::GetLocalTime,
      &::GetTickCount64,
      &::Sleep,
      &::GetCommandLineW,
      &::CreateMutexW,
      &::WaitForSingleObject,
      &::ReleaseMutex,
      &::SetConsoleCtrlHandler,
      &::SetErrorMode,
      &::GetStdHandle,
      &::SetStdHandle,
      &::GetFileType,
      &::GetConsoleMode,
      &::SetConsoleMode,
      &::GetConsoleScreenBufferInfo,
      &::WriteConsoleW,
      &::WriteConsoleOutputCharacterW,
      &::WriteConsoleOutputAttribute,
      &::ReadConsoleOutputCharacterW,
      &::FillConsoleOutputCharacterW,
      &::FillConsoleOutputAttribute,
      &::ScrollConsoleScreenBufferW,
      &::SetConsoleCursorPosition,
      &::MessageBeep,
  };
  return real;
}

SyscallTable& Syscalls() {
  // This is a copy, so replacing an entry leaves RealSyscalls as it was; it is made once, and a
  // replaced entry stays until it is put back.
  static SyscallTable table = RealSyscalls();
  return table;
}

}  // namespace velkor::host::win32
