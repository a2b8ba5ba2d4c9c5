#ifndef VELKOR_PLATFORM_OPEN_FILES_H_
#define VELKOR_PLATFORM_OPEN_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/file_operation.h"
#include "platform/file_table.h"
#include "platform/files.h"

// The program's open files, the same on every host: what each kind of
// open allows, the rule on files the program already holds, where an
// append open starts, the gathering of small writes, and every operation
// of platform/files.h that takes a file number. A host gives only the
// calls on one native handle (HostFileMethods); the log site
// (platform/log_site.h) opens the log and the temporary file, handing each
// freshly opened handle to TakeOpenedFile.
namespace velkor::host {

/// A native handle: a descriptor on POSIX, a HANDLE on Windows, the memory
/// host's own index.
using HostHandle = intptr_t;

/// The handle of a number whose native handle was closed while the number
/// stays open (Windows, around the swap): every call on it fails, and its
/// close only frees the number.
inline constexpr HostHandle kNoHandle = -1;

/// What a host tells about an open handle.
struct HandleDescription {
  FileIdentity identity;
  int64_t length = 0;
  bool regular = false;  // a file on a disk (no directory, device or pipe)
};

/// Where a seek counts from.
enum class SeekFrom : uint8_t { kStart, kCurrent, kEnd };

/// What a hint to the host's reading says.
enum class Advice : uint8_t {
  kSequential,  // the whole file is read from its start on
  kWillNeed,    // a stretch of it is read soon
};

/// The calls a host makes on one native handle. Each returns 0 or the
/// program's error number for its failure (errors/error_numbers.h).
struct HostFileMethods {
  /// Reads up to `count` bytes from the handle's position into `into`,
  /// fewer only where the file ends, and moves the position on by them.
  int (*read)(HostHandle handle, char* into, size_t count, size_t* got);
  /// The same at `offset`; the handle's position is neither used nor moved
  /// by the read itself.
  int (*read_at)(HostHandle handle, char* into, size_t count, int64_t offset,
                 size_t* got);
  /// One write of up to `count` bytes at the position (at the end of the
  /// file for a handle opened to extend); *written gets the bytes stored.
  /// Storing none without an error means that the disk is full.
  int (*write)(HostHandle handle, const char* data, size_t count,
               size_t* written);
  /// Moves the position to `offset` bytes from `from`.
  int (*seek)(HostHandle handle, int64_t offset, SeekFrom from);
  /// Makes what was written durable.
  int (*sync)(HostHandle handle);
  /// Closes the handle, which is gone even when this fails.
  int (*close)(HostHandle handle);
  /// The handle's identity, length and kind; a failure is the error of
  /// `operation`.
  int (*describe)(HostHandle handle, FileOperation operation,
                  HandleDescription* description);
  /// FindData's look for holes, after the layer handed the gathered writes
  /// to the file; nullptr for a host without holes (all is data).
  int (*find_data)(HostHandle handle, int64_t at, int64_t* data_start,
                   int64_t* data_end);
  /// Sets the file's length, the new bytes a hole; nullptr for a host
  /// without holes (ExtendWithZeros writes the zeros).
  int (*set_length)(HostHandle handle, int64_t length);
  /// A hint only; nullptr for a host that takes none.
  void (*advise)(HostHandle handle, Advice advice, int64_t offset,
                 int64_t count);
};

/// The methods of the host the program is built with (each host's files
/// define it).
const HostFileMethods& HostFiles();

/// How an open of each kind goes, wherever the host opens it.
struct OpenPlan {
  OpenKind kind;
  bool create_missing;  // the tests' opens make a missing file empty
  bool no_follow;       // a link at the name is refused
  FileOperation open_op;
};

/// The plan of `kind`.
const OpenPlan& PlanOf(OpenKind kind);

/// Whether an open as `kind` of the file `identity` is refused with 55:
/// the program holds it for writing (the reading kinds), or holds it at
/// all (the writing kinds).
bool HeldAgainst(const FileIdentity& identity, OpenKind kind);

/// Whether the program holds the file open in any way.
bool HeldOpenByProgram(const FileIdentity& identity);

/// Enters `handle`, a file the host has just opened, as the lowest free
/// file number opened as `kind`, taking ownership of the handle (any
/// refusal closes it): 75 for anything but a regular file, 55 when the
/// program already holds that file in a way the kind's held rule forbids,
/// kTooManyFiles when no number is free; an append open is positioned at
/// the end, or at the first Ctrl-Z among the last 128 bytes; an extend open
/// at the end. *number gets the number, taken or (on a refusal) left free.
int TakeOpenedFile(HostHandle handle, OpenKind kind, FileNumber* number);

/// TakeOpenedFile for a handle the host has described already. When the
/// file is regular and not held against the kind, `last_check` (when
/// given) has the last word: 0, or the error the open is refused with.
int TakeDescribedFile(HostHandle handle, const HandleDescription& description,
                      OpenKind kind, FileNumber* number,
                      const std::function<int()>& last_check = {});

/// The native handle of an open number, its gathered writes handed to the
/// file first (for sync, owner/mode changes, identity checks, the swap).
/// 52 when the number is not open.
int HandleOf(FileNumber number, HostHandle* handle);

/// Bytes an append open gathers before it hands them to the file in one
/// write (256 KiB unless set); 0 sends every write straight to the file.
/// Read when a file is opened.
size_t WriteBehindBytes();
void SetWriteBehindBytes(size_t bytes);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_OPEN_FILES_H_
