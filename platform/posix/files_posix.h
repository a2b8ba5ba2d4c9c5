#ifndef VELKOR_PLATFORM_POSIX_FILES_POSIX_H_
#define VELKOR_PLATFORM_POSIX_FILES_POSIX_H_

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_table.h"
#include "platform/files.h"
#include "platform/open_files.h"
#include "platform/posix/error_map.h"

// Pieces that the POSIX file operations share (the opens by name and the
// calls on a descriptor in files_posix.cc, deletes and looks by name in
// file_ops_posix.cc, the replace in log_site_posix.cc, the look at other
// processes in open_elsewhere_posix.cc).
namespace velkor::host::posix {

/// The descriptor of an open number, with its write-behind handed to the
/// file first; -1 (and *status the error) when that fails or the number is
/// not open.
int DescriptorOf(FileNumber number, int* status);

/// The access flags a descriptor opened as `kind` is opened with
/// (O_RDONLY, O_RDWR, or O_WRONLY | O_APPEND).
int AccessOf(OpenKind kind);

/// The program's number for the errno the last call left, met while doing
/// `operation`.
int ErrnoStatus(FileOperation operation);

/// The identity of the file `info` describes.
FileIdentity IdentityOf(const struct stat& info);

/// Whether the program holds the file open in any way.
using host::HeldOpenByProgram;

/// The reason given when this user is neither root nor the log's owner,
/// who alone may trim it: the new log could not keep the old one's owner.
inline constexpr char kNotTheOwner[] = "not the owner (only its owner or root may trim it)";

/// The words for a file (the entry `name` of `dir_fd`; "" with `dir_fd` a
/// descriptor of the file itself) that carries the attribute immutable or
/// append-only, which keep even the superuser from replacing it:
/// "immutable (chattr +i)" or "append-only (chattr +a)"; empty when it
/// carries neither or the host cannot tell.
std::string ProtectionOf(int dir_fd, const char* name);

/// 0 when the file at `path` (described by `info`) may be changed; 75 when
/// it is read-only: the process may not write it, or its mode has no write
/// bit at all (which protects it even from the superuser); 70 when it lies
/// on a read-only file system. A file that is immutable or append-only, or
/// that this user may not write and does not own, gets those words as the
/// failure's reason.
/// `name` is a path, or an entry of the directory `dir_fd` (AT_FDCWD for a
/// path).
int CheckWritable(int dir_fd, const std::string& name, const struct stat& info);

/// How a refusal for writers begins: "held open for writing by " and the
/// writers /proc shows ("PID 42 (binkd)"), or "another process".
inline constexpr std::string_view kHeldBy = "held open for writing by ";

/// 0 when no other process holds the file open as `fd` (read only, with
/// identity `identity`) for writing; 70 when one does or when that cannot
/// be told, with the reason: "held open for writing by PID N (name)" for the
/// first writer found, or why it cannot be told. The kernel's own count of writers is asked first (a read lease
/// is refused while any process in any namespace may write the file);
/// where a lease cannot be had, every process's descriptors are looked at,
/// and a process that cannot be looked at means "cannot tell".
int CheckNoOtherWriterOn(int fd, const FileIdentity& identity);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_FILES_POSIX_H_
