// Readying the process: error boxes, and the console events that would end
// a run in the middle of its work.
#include "platform/process.h"

#include <windows.h>

#include "platform/win32/files_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {

void PrepareProcess() {
  namespace win32 = host::win32;
  // A drive that is not ready must fail the call (71), as DOS's critical
  // error handler answered "Fail", never stop the run with a message box.
  win32::Syscalls().SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Windows never gives a file the place of a missing standard handle, so
  // no file of the program can receive its output: a missing handle only
  // makes the writes to it fail.
  win32::WatchConsoleControl();
}

}  // namespace velkor::host
