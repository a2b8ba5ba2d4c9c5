#ifndef VELKOR_PLATFORM_WIN32_FILES_WIN32_H_
#define VELKOR_PLATFORM_WIN32_FILES_WIN32_H_

#include <windows.h>

#include <string>

#include "platform/file_operation.h"
#include "platform/file_table.h"
#include "platform/files.h"
#include "platform/open_files.h"

// What the Windows layer's files share between its parts: handles, file
// identities, the opens and deletes that the log site (platform/log_site.h)
// is made of, and the console's clean-up of its files.
namespace velkor::host::win32 {

using host::FileOperation;

/// Every open of the layer lets others delete or rename the file (the
/// temporary file is renamed while open); reads let others write as well.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareNoWriters = FILE_SHARE_READ | FILE_SHARE_DELETE;

/// The identity, length and attributes of an open handle; false with the
/// thread's last error set when Windows cannot tell.
bool DescribeHandle(HANDLE handle, FileIdentity* identity, int64_t* length,
                    DWORD* attributes);

/// Opens `path` for its attributes only (no data access, sharing
/// everything), not through a link, and describes it. Returns 0, or the
/// error number for `operation` (53 for a missing file on a look-up).
int DescribePath(const std::wstring& path, FileOperation operation,
                 FileIdentity* identity, int64_t* length, DWORD* attributes);

/// Opens the file at `path` itself (never through a link, directories
/// too) for deleting and for its attributes, sharing everything; NULL with
/// the thread's last error set when it cannot. What is checked and then
/// deleted through this handle is the same file, whatever becomes of the
/// name meanwhile.
HANDLE OpenForDelete(const std::wstring& path);

/// Deletes the file open as `handle` (opened by OpenForDelete): its name
/// goes when its last handle closes. False with the last error set.
bool DeleteOpenFile(HANDLE handle);

/// Whether any open file of the program is `identity`.
using host::HeldOpenByProgram;

/// The native handle of an open number.
HANDLE HandleOf(const FileSlot& slot);

/// Flushes what an open number gathered and gives its handle; nullptr with
/// *status set when the number is not open or the flush failed.
HANDLE FlushedHandleOf(FileNumber number, int* status);

/// Closes the native handle of an open number but keeps the number open:
/// every later operation on it fails, its close does nothing, until
/// ReattachHandle. (The log's own handles must all be closed before Windows
/// lets it be replaced.) *position gets the handle's file position.
void DetachHandle(FileNumber number, int64_t* position);

/// Opens `path` again for a detached number, as it was opened, and puts
/// the position back. False when the number is not detached, or `path`
/// cannot be opened or is another file now.
bool ReattachHandle(FileNumber number, const std::wstring& path, int64_t position);

/// Opens the existing file at `path` with the access and sharing that
/// opens of `kind` have, never through a link where they refuse links, and
/// never creating it; INVALID_HANDLE_VALUE with *status the error number
/// when Windows refuses. The caller checks what it opened and enters it with
/// TakeOpenedFile.
HANDLE OpenExistingAs(const std::wstring& path, OpenKind kind, int* status);

/// Checks (and with `remove` deletes) the file at `path` while the name
/// still denotes the file `identity`, through one handle of it: 53 when it
/// denotes another file or none, 55 when the program holds it open, 75 when
/// it is read-only, else what Windows refuses.
int DeleteIfStillFile(const std::wstring& path, const FileIdentity& identity, bool remove);

/// The name of the mutex that serialises runs in the directory of the log
/// at `full_path` (after "Global\\" where Windows allows it, else
/// "Local\\"): the directory upper-cased, so every spelling of it meets.
std::wstring DirectoryLockName(const std::wstring& full_path);

/// Removes this run's temporary file when the console is closed or Ctrl-C
/// or Ctrl-Break is pressed, before the process ends.
void WatchConsoleControl();

/// What the console's control handler does: removes the live site's
/// temporary file, and the old log's second name while the swap has made
/// one, each only while its name still denotes the file the run made.
void RemoveOwnFiles();


}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_FILES_WIN32_H_
