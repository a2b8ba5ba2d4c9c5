#ifndef VELKOR_PLATFORM_POSIX_WRITERS_POSIX_H_
#define VELKOR_PLATFORM_POSIX_WRITERS_POSIX_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/files.h"

// Who holds a file open for writing: the processes that /proc shows, and
// the kernel's own count of writers behind a read lease.
namespace velkor::host::posix {

/// A process that holds a file open for writing.
struct Writer {
  pid_t pid = 0;
  /// Its program's name as /proc/PID/comm gives it, with every control
  /// byte (below 32, and 127) written as a backslash and three octal
  /// digits, so that showing it cannot act on a terminal; empty when it
  /// cannot be read.
  std::string program;
  /// Its real user (the first number of the "Uid:" line of
  /// /proc/PID/status); -1 when that cannot be read.
  uid_t user = static_cast<uid_t>(-1);
};

/// How complete a look at the writers was.
enum class WritersSeen {
  kAll,         // every process was looked at: the list is every writer
  kCannotTell,  // some process could not be looked at: the list may miss some
};

/// Every other process (this process left out) that holds `file` (device
/// and inode) open for writing (write-only or read-write; a descriptor
/// opened O_PATH or read-only does not count), in the order /proc lists
/// them. Looks at each /proc/PID/fd/N (stat'ed for the file's identity) and
/// /proc/PID/fdinfo/N (its "flags:" for the access mode).
/// kCannotTell, with the writers that were seen in *writers and the reason
/// in *why (when given), whenever the look may have missed one: not run as
/// root (other users' descriptors are hidden), /proc missing or showing no
/// other process, a /proc of a PID namespace above this process's, a
/// process whose descriptors could not be read. A process that ends during
/// the look holds nothing. As root, a look that cannot tell is made again
/// up to twice, 20 ms apart (a process caught while it starts can show a
/// folder that cannot be read for a moment); only one that never can tells
/// so.
/// Processes of other PID namespaces that this /proc does not show are not
/// seen at all: only a read lease (NoWriterByLease) sees every writer.
WritersSeen WritersOf(const FileIdentity& file, std::vector<Writer>* writers,
                      std::string* why = nullptr);

/// The writers as a reason names them: "PID 42 (binkd), PID 7 (tail)",
/// each program left out where it could not be read.
std::string WritersNamed(const std::vector<Writer>& writers);

/// What a look at one process found.
enum class ProcessHolds { kNoWriter, kWriter, kCannotTell };

/// Whether process `pid` holds `file` open for writing, by its
/// /proc/PID/fd and /proc/PID/fdinfo. A process that has ended (or never
/// was) holds nothing: kNoWriter. kCannotTell when its descriptors cannot
/// be read (another user's, to anyone but root).
ProcessHolds ProcessWrites(pid_t pid, const FileIdentity& file);

/// The real and effective users of process `pid` (the "Uid:" line of
/// /proc/PID/status); false when that cannot be read or the process is gone.
bool UsersOfProcess(pid_t pid, uid_t* real, uid_t* effective);

/// The program name of process `pid` as Writer::program gives it.
std::string ProgramOf(pid_t pid);

/// The kernel's answer to whether anybody may write a file.
enum class LeaseAnswer {
  kNoWriter,    // a read lease was granted: nobody holds it open for writing
  kWriter,      // refused because somebody holds it open for writing
  kCannotTell,  // no lease can be had here
};

/// Asks the kernel whether any process (in any namespace, this one
/// included) holds the file of `fd` open for writing, by taking a read
/// lease (F_SETLEASE F_RDLCK), which is granted only when nobody does.
/// `fd` must be open read-only: a descriptor that may write is itself a
/// writer. kWriter on EAGAIN; kCannotTell on every other refusal (not the
/// file's owner and no CAP_LEASE: EACCES; leases disabled, not a regular
/// file or a file system without leases: EINVAL, ENOLCK...), and where the
/// host has no leases. A granted lease is let go at once (F_UNLCK).
/// While it is held, a process that opens the file for writing waits for
/// the unlock (an open with O_NONBLOCK fails with EWOULDBLOCK), and the
/// kernel sends this process SIGIO: SIGIO is ignored for that moment and
/// its handling put back afterwards, so that signal neither ends the
/// program nor reaches a handler of its own; where SIGIO's handling cannot
/// be changed, no lease is taken (kCannotTell).
LeaseAnswer NoWriterByLease(int fd);

/// "PID N (program)" for `writer`, or "PID N" when its program is unknown.
std::string DescribeWriter(const Writer& writer);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_WRITERS_POSIX_H_
