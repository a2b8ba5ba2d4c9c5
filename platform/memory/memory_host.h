#ifndef VELKOR_PLATFORM_MEMORY_MEMORY_HOST_H_
#define VELKOR_PLATFORM_MEMORY_MEMORY_HOST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_table.h"

// A host in memory, for testing the program's logic without a disk: files
// are byte strings under their names as given, standard output is a string,
// the clock is set by the test, and any operation can be made to fail. It
// gives the open-file layer (platform/open_files.h) its calls on a handle
// and implements every other seam of platform/ that the logic calls.
namespace velkor::host::memory {

/// What can be made to fail.
enum class Operation {
  kOpen,         // any open of an existing file (the log's, the temporary file's)
  kRead,         // a read of an open file (ReadBlockInto, an append open's look at its end)
  kWrite,        // a write that reaches a file
  kSync,         // SyncFile, and the sync of LogSite::Replace
  kCreateTemp,   // LogSite::CreateTemp
  kAdoptOwner,   // LogSite::AdoptOwnerAndMode: the owner or mode is refused
  kWriterCheck,  // LogSite::CheckNoOtherWriter: another program writes the log
  kReplace,      // LogSite::Replace: the rename is refused
  kFollowLook,   // a look at the old log after the swap that finds a writer
};

/// Forgets every file, fault and open number; the clock reads 12:00:00.00.
/// Every WriteBlock then reaches the file at once (WriteBehindBytes 0):
/// a test of the gathering sets a size after it.
void Reset();

/// Puts a file; `read_only` makes replacing it and opens for writing refuse
/// it.
void PutFile(const std::string& name, const std::string& bytes,
             bool read_only = false);

/// Opens the file `name` as `kind`, for tests of what the program does with
/// open numbers (the program itself reaches its files through the log
/// site): a missing file is created empty for the shared read and the
/// append, refused with 53 for the others.
int OpenFile(std::string_view name, OpenKind kind, FileNumber* number);

/// The bytes of a file ("" when there is none).
std::string FileBytes(const std::string& name);

/// The names of every file, sorted.
std::vector<std::string> Names();

/// Makes the `nth` call of `operation` from now (1 for the next) fail with
/// the error number `error`.
void FailAt(Operation operation, int nth, int error);

/// Makes the `nth` write from now store only the first `stored` of its
/// bytes and then fail with `error`, as a disk that fills up midway; with
/// 61 (a full disk) the number is closed then, as on every host.
void ShortWriteAt(int nth, size_t stored, int error);

/// Gives the file that `name` denotes new bytes, keeping it the same file,
/// as another program rewriting it (cutting it shorter, say) would.
void RewriteFile(const std::string& name, const std::string& bytes);

/// When the `nth` call of `operation` from now is made, appends `bytes` to
/// the file that `name` denotes then, as another program writing to it.
void AppendAt(Operation operation, int nth, const std::string& name,
              const std::string& bytes);

/// When the `nth` call of `operation` from now is made, gives the file that
/// `from` denotes then the name `to` instead (no name at all when `to` is
/// empty), as another program moving it away would; with `fresh`, a new
/// file of those bytes then takes the name `from`.
void MoveAt(Operation operation, int nth, const std::string& from, const std::string& to,
            std::optional<std::string> fresh = std::nullopt);

/// Makes another program hold the old log open for writing for the next
/// `looks` looks after a swap (each look stands for a second of the
/// follow's bound), and a held file left at the log's name and ".held"
/// count as written to while any are left. AppendAt(kFollowLook, n,
/// held name, ...) appends what that writer writes at its nth look.
void HoldOldLogFor(int looks);

/// Gives the held file `name` a record that the new log holds its first
/// `bytes` bytes (as a run that left it records), or, with `bytes` -1,
/// takes its record away.
void SetHeldRecord(const std::string& name, int64_t bytes, bool after_cr = false);

/// The sizes of the writes that reached files since Reset, in order.
const std::vector<size_t>& WriteSizes();

/// How many times `operation` was called since Reset.
int Calls(Operation operation);

/// What the clock reads from now on.
void SetClock(const ClockReading& reading);

/// Everything written to standard output (outside the console) and error.
const std::string& StandardOutputText();
const std::string& StandardErrorText();

}  // namespace velkor::host::memory

#endif  // VELKOR_PLATFORM_MEMORY_MEMORY_HOST_H_
