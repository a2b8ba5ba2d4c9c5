#ifndef VELKOR_PLATFORM_MEMORY_MEMORY_STATE_H_
#define VELKOR_PLATFORM_MEMORY_MEMORY_STATE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_table.h"
#include "platform/log_site.h"
#include "platform/memory/memory_host.h"
#include "platform/open_files.h"

// The host in memory's state, shared by its files (memory_files.cc) and
// its other seams (memory_host.cc).
namespace velkor::host::memory {

struct File {
  std::string bytes;
  bool read_only = false;
  uint64_t inode = 0;
};

/// What a native handle of the host in memory is open on.
struct OpenHandle {
  uint64_t inode = 0;
  int64_t position = 0;
  bool at_end = false;  // every write goes to the end (an extend open)
};

struct Fault {
  int nth = 0;
  int error = 0;
};

struct ShortWrite {
  int nth = 0;
  size_t stored = 0;
  int error = 0;
};

struct Append {
  int nth = 0;
  std::string name;
  std::string bytes;
};

struct Move {
  int nth = 0;
  std::string from;
  std::string to;
  std::optional<std::string> fresh;
};

struct Host {
  // Names lead to files; a file that lost its name lives on for the
  // numbers still open on it, as on a disk.
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, File> contents;
  uint64_t next_inode = 1;
  std::map<HostHandle, OpenHandle> handles;
  HostHandle next_handle = 1;
  std::map<Operation, std::vector<Fault>> faults;
  std::map<Operation, std::vector<Append>> appends;
  std::map<Operation, std::vector<Move>> moves;
  std::vector<ShortWrite> short_writes;
  std::vector<size_t> write_sizes;
  std::map<Operation, int> calls;
  ClockReading clock{12, 0, 0, 0};
  std::string out;
  std::string err;
  int writer_looks = 0;  // looks after the swap that still find a writer
  std::map<uint64_t, CopiedPart> records;  // of held files, by inode
};

/// The one host.
Host& TheHost();

/// Counts a call of `operation`, makes the appends and moves due at it, and
/// gives the error number it is to fail with, or 0. Safe to call from the
/// counting pass's second thread.
int Fails(Operation operation);

/// The file a name denotes now, or nullptr.
File* FindFile(std::string_view name);

/// A new empty file under `name` (which then denotes it).
File* MakeFile(const std::string& name);

/// Opens `name` as `kind`, creating it when it is missing and `create`
/// says so (the log site's opens, and OpenFile's).
int Open(std::string_view name, OpenKind kind, bool create, FileNumber* number);

}  // namespace velkor::host::memory

#endif  // VELKOR_PLATFORM_MEMORY_MEMORY_STATE_H_
