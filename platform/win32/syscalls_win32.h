#ifndef VELKOR_PLATFORM_WIN32_SYSCALLS_WIN32_H_
#define VELKOR_PLATFORM_WIN32_SYSCALLS_WIN32_H_

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

#include "platform/table_override.h"

// Every Windows call of the Windows host layer goes through one table of
// function pointers. It starts out pointing at the real calls; a test swaps
// single entries to inject faults (a disk that fills, a sharing violation)
// and puts the table back with SyscallOverride. A replaced entry reports its
// failure as the real call would: it returns the failure value and sets the
// thread's last error.
namespace velkor::host::win32 {

struct SyscallTable {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition,
                              DWORD flags, HANDLE template_file);
  BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got,
                         LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID data, DWORD count,
                          LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* SetFilePointerEx)(HANDLE file, LARGE_INTEGER distance,
                                 PLARGE_INTEGER position, DWORD method);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE file,
                                           LPBY_HANDLE_FILE_INFORMATION info);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* SetEndOfFile)(HANDLE file);
  /// Opens the file of an open handle once more, with other access and
  /// sharing (the test for other writers).
  HANDLE(WINAPI* ReOpenFile)(HANDLE file, DWORD access, DWORD share,
                             DWORD flags);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR name);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR old_name, LPCWSTR new_name, DWORD flags);
  /// The native call behind the file information that the Win32 calls do
  /// not set through a handle (a further name of an open file).
  NTSTATUS(NTAPI* NtSetInformationFile)(HANDLE file, PIO_STATUS_BLOCK status,
                                        PVOID information, ULONG size,
                                        FILE_INFORMATION_CLASS what);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR name);
  /// Sets the attributes (FileBasicInfo) of an open handle.
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what,
                                           LPVOID information, DWORD size);
  BOOL(WINAPI* GetVolumeInformationByHandleW)(HANDLE file, LPWSTR volume_name,
                                              DWORD volume_name_size, LPDWORD serial,
                                              LPDWORD longest_component, LPDWORD flags,
                                              LPWSTR file_system_name,
                                              DWORD file_system_name_size);
  /// The security of an open handle; returns a Windows error code, not
  /// through the last error (as the real call does).
  DWORD(WINAPI* GetSecurityInfo)(HANDLE handle, SE_OBJECT_TYPE type,
                                 SECURITY_INFORMATION what, PSID* owner, PSID* group,
                                 PACL* dacl, PACL* sacl,
                                 PSECURITY_DESCRIPTOR* descriptor);
  /// Gives an open handle's object the parts `what` of `descriptor` as
  /// they are, with no inheritance worked out from a parent by name.
  BOOL(WINAPI* SetKernelObjectSecurity)(HANDLE handle, SECURITY_INFORMATION what,
                                        PSECURITY_DESCRIPTOR descriptor);
  HANDLE(WINAPI* FindFirstFileW)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
  BOOL(WINAPI* FindNextFileW)(HANDLE search, LPWIN32_FIND_DATAW found);
  BOOL(WINAPI* FindClose)(HANDLE search);
  DWORD(WINAPI* GetLogicalDrives)();
  DWORD(WINAPI* GetFullPathNameW)(LPCWSTR name, DWORD size, LPWSTR buffer,
                                  LPWSTR* last_part);
  void(WINAPI* GetLocalTime)(LPSYSTEMTIME now);
  ULONGLONG(WINAPI* GetTickCount64)();
  void(WINAPI* Sleep)(DWORD milliseconds);
  LPWSTR(WINAPI* GetCommandLineW)();
  HANDLE(WINAPI* CreateMutexW)(LPSECURITY_ATTRIBUTES security, BOOL owned,
                               LPCWSTR name);
  DWORD(WINAPI* WaitForSingleObject)(HANDLE handle, DWORD timeout_ms);
  BOOL(WINAPI* ReleaseMutex)(HANDLE mutex);
  BOOL(WINAPI* SetConsoleCtrlHandler)(PHANDLER_ROUTINE handler, BOOL add);
  UINT(WINAPI* SetErrorMode)(UINT mode);
  // The console and the standard handles.
  HANDLE(WINAPI* GetStdHandle)(DWORD which);
  BOOL(WINAPI* SetStdHandle)(DWORD which, HANDLE handle);
  DWORD(WINAPI* GetFileType)(HANDLE file);
  BOOL(WINAPI* GetConsoleMode)(HANDLE console, LPDWORD mode);
  BOOL(WINAPI* SetConsoleMode)(HANDLE console, DWORD mode);
  BOOL(WINAPI* GetConsoleScreenBufferInfo)(HANDLE console,
                                           PCONSOLE_SCREEN_BUFFER_INFO info);
  BOOL(WINAPI* WriteConsoleW)(HANDLE console, const VOID* text, DWORD count,
                              LPDWORD written, LPVOID reserved);
  // The console's cells, written and read by position.
  BOOL(WINAPI* WriteConsoleOutputCharacterW)(HANDLE console, LPCWSTR glyphs,
                                             DWORD count, COORD at, LPDWORD written);
  BOOL(WINAPI* WriteConsoleOutputAttribute)(HANDLE console, const WORD* attributes,
                                            DWORD count, COORD at, LPDWORD written);
  BOOL(WINAPI* ReadConsoleOutputCharacterW)(HANDLE console, LPWSTR glyphs,
                                            DWORD count, COORD at, LPDWORD read);
  BOOL(WINAPI* FillConsoleOutputCharacterW)(HANDLE console, WCHAR glyph,
                                            DWORD count, COORD at, LPDWORD written);
  BOOL(WINAPI* FillConsoleOutputAttribute)(HANDLE console, WORD attribute,
                                           DWORD count, COORD at, LPDWORD written);
  BOOL(WINAPI* ScrollConsoleScreenBufferW)(HANDLE console, const SMALL_RECT* scroll,
                                           const SMALL_RECT* clip, COORD destination,
                                           const CHAR_INFO* fill);
  BOOL(WINAPI* SetConsoleCursorPosition)(HANDLE console, COORD at);
  BOOL(WINAPI* MessageBeep)(UINT type);
};

/// The table the layer calls through; tests may replace entries.
SyscallTable& Syscalls();

/// The table of the real calls.
const SyscallTable& RealSyscalls();

/// Saves the whole table and puts it back when it goes out of scope.
using SyscallOverride = TableOverride<SyscallTable, &Syscalls>;

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_SYSCALLS_WIN32_H_
