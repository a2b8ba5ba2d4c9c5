#ifndef VELKOR_PLATFORM_FILES_H_
#define VELKOR_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The host's file system, as the program sees it. Every operation returns 0
// or the program's error number for the failure (errors/error_numbers.h); the
// caller hands that status to its ErrorTrap. Names are program texts (the
// upper-cased spelling of the command line); the host turns them into host
// paths, finding entries without regard to the case of ASCII letters.
//
// Open files are named by file numbers 1 to 255: each open takes the lowest
// number no open file of the program uses. An operation on a number that is
// not open returns 52, except Close, which then does nothing. When an open
// fails, *number is set to the number it would have taken (left free), so a
// caller that carries on with it meets 52.
//
// The log and the temporary file are reached only through the LogSite that
// PinLog returns (platform/log_site.h), never by their names here. The
// operations on file numbers are the same on every host
// (platform/open_files.h).
namespace velkor::host {

using FileNumber = int16_t;

/// Identity of a file on the host (device and inode on POSIX).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The file's length in bytes.
int FileLength(FileNumber number, int64_t* length);

/// One read request of up to `count` bytes from the current position into
/// `into`, the caller's own buffer: no buffer of the host's lies between,
/// so the bytes are copied once. `*got` is their count; fewer than asked
/// means the file ended there. 54 for a number opened to write only.
int ReadBlockInto(FileNumber number, char* into, size_t count, size_t* got);

/// A hint: the bytes [offset, offset + count) of the file open as `number`
/// are read soon, so the host may start reading them now (a scan that goes
/// backwards gets none of the system's own read-ahead). Changes nothing else; a host
/// that takes no such hint does nothing. 52 when the number is not open.
int AdviseWillRead(FileNumber number, int64_t offset, int64_t count);

/// Moves the position by `delta` bytes (negative moves back). A position
/// before the first byte is refused with 63.
int MovePosition(FileNumber number, int64_t delta);

/// Writes `count` bytes at the position. A write that stores fewer bytes
/// (full disk, file-size limit) leaves what it stored, closes the file and
/// returns 61, so later operations on the number return 52.
int WriteBlock(FileNumber number, const char* data, size_t count);

/// Makes everything written through the number durable (fsync).
int SyncFile(FileNumber number);

/// Closes the number; a number that is not open is left alone (returns 0).
/// A failing close still frees the number.
int CloseFile(FileNumber number);

/// Closes every open number (the end of the program).
void CloseAllFiles();

/// The identity and length of an open file.
int IdentifyOpenFile(FileNumber number, FileIdentity* identity,
                     int64_t* length);

/// Where the file open as `number` next holds data at or after `at`: the
/// stretch [*data_start, *data_end) of bytes it stores, the bytes from `at`
/// to *data_start being a hole (a stretch the file system keeps as none,
/// which reads as zero bytes). Only a hole from `at` to the end gives
/// *data_start = *data_end = the file's length. Where the host cannot tell
/// (no holes on its file systems, or not on this one), everything from
/// `at` to the end is data. The position does not move.
int FindData(FileNumber number, int64_t at, int64_t* data_start,
             int64_t* data_end);

/// Puts `count` zero bytes after the end of the file open as `number` for
/// writing, as a hole where the host has them (so nothing is written), and
/// moves the position to the new end.
int ExtendWithZeros(FileNumber number, int64_t count);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FILES_H_
