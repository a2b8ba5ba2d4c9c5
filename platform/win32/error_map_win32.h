#ifndef VELKOR_PLATFORM_WIN32_ERROR_MAP_WIN32_H_
#define VELKOR_PLATFORM_WIN32_ERROR_MAP_WIN32_H_

#include "platform/file_operation.h"

namespace velkor::host::win32 {

using host::FileOperation;

/// The program's error number for the Windows error `code` (a
/// GetLastError value) met while doing `operation`. A code that the map
/// does not list gets that operation's number for any other refusal.
/// Never 0, except for kWritableCheck, where only a refusal counts (a
/// write-protected disk 70, access denied 75) and anything else gives 0.
int MapWin32Error(FileOperation operation, unsigned long code);

/// MapWin32Error of the thread's last error.
int LastErrorStatus(FileOperation operation);

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_ERROR_MAP_WIN32_H_
