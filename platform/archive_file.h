#ifndef VELKOR_PLATFORM_ARCHIVE_FILE_H_
#define VELKOR_PLATFORM_ARCHIVE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

// The archive: the file that the dropped lines are added to (--archive), one
// at a time, found once and held open from its open to its close. Every
// operation returns 0 or the program's error number (errors/error_numbers.h);
// a host without archives returns 73 from the open.
namespace velkor::host {

/// The run's local time, for the fields of the archive's name.
std::tm LocalTimeNow();

/// Finds the archive `path` (a host path, used as typed: no change of case)
/// once, as the log is found: a symbolic link on the way is followed except
/// in a sticky directory that everybody may write, where only a link of the
/// running user or of the directory's owner is. A missing archive is made
/// there, new, never through a link, with the owner, group and permission
/// bits of the log that PinLog found last (platform/log_site.h). An
/// existing one keeps its own; it must be a regular file with one name,
/// not the log, and belong to the running user, or, when the
/// superuser runs, to the log's owner (else 70). It is locked against other
/// runs that add to it, for a few seconds at most (70 when it stays locked).
/// *length is its length, where the new bytes will start.
int OpenArchive(std::string_view path, int64_t* length);

/// Reads up to `count` bytes of the open archive at `offset`; *got is
/// their count (fewer at its end).
int ReadArchiveAt(int64_t offset, char* into, size_t count, size_t* got);

/// Adds `count` bytes at the archive's end, all of them or a failure (61
/// for a full disk), after which the caller cuts it back.
int AppendToArchive(const char* data, size_t count);

/// Cuts the archive back to `length` bytes (what was added since the open,
/// or an unfinished piece that a killed run left at its end).
int CutArchiveBack(int64_t length);

/// Makes the archive's bytes durable, and its directory entry when this run
/// made it.
int SyncArchive();

/// Closes the archive. `keep` false: a file that this run made is removed
/// again while it is still the file made here (the caller has cut it back
/// to nothing).
void CloseArchive(bool keep);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_ARCHIVE_FILE_H_
