// Whether another process holds a file open for writing: the kernel's count
// of writers through a read lease, else a look through /proc.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// What a look at one descriptor or process found.
enum class Seen { kNoWriter, kWriter, kCannotTell };

// Reads a small /proc file whole; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* text) {
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  const ssize_t got = sys::Read(fd, buffer, sizeof buffer);
  sys::Close(fd);
  if (got < 0) return false;
  text->assign(buffer, static_cast<size_t>(got));
  return true;
}

// Whether /proc/PID/fdinfo/FD says the descriptor may write.
Seen DescriptorWrites(const std::string& fdinfo_path) {
  std::string info;
  if (!ReadSmallFile(fdinfo_path, &info)) {
    // Closed meanwhile, or not ours to read.
    return errno == ENOENT ? Seen::kNoWriter : Seen::kCannotTell;
  }
  const size_t flags_at = info.find("flags:");
  if (flags_at == std::string::npos) return Seen::kCannotTell;
  const long flags =
      strtol(info.c_str() + flags_at + sizeof "flags:" - 1, nullptr, 8);
  const long access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR ? Seen::kWriter
                                                : Seen::kNoWriter;
}

// Whether process `pid` has a descriptor on `identity` that may write.
Seen ProcessWrites(const std::string& pid, const FileIdentity& identity) {
  const std::string fd_dir = "/proc/" + pid + "/fd";
  DIR* dir = sys::OpenDir(fd_dir.c_str());
  if (dir == nullptr) {
    // A process that has ended meanwhile holds nothing.
    return errno == ENOENT ? Seen::kNoWriter : Seen::kCannotTell;
  }
  Seen seen = Seen::kNoWriter;
  while (struct dirent* entry = sys::ReadDir(dir)) {
    if (!IsNumber(entry->d_name)) continue;
    struct stat info;
    // stat follows the descriptor's link to the open file itself.
    const std::string fd_path = fd_dir + "/" + entry->d_name;
    if (sys::Stat(fd_path.c_str(), &info) != 0) continue;  // closed meanwhile
    if (!(IdentityOf(info) == identity)) continue;
    seen = DescriptorWrites("/proc/" + pid + "/fdinfo/" + entry->d_name);
    if (seen != Seen::kNoWriter) break;
  }
  sys::CloseDir(dir);
  return seen;
}

// Whether this process runs in a PID namespace below another one, whose
// processes its /proc does not show.
bool InNestedPidNamespace(bool* cannot_tell) {
  std::string status;
  if (!ReadSmallFile("/proc/self/status", &status)) {
    *cannot_tell = true;
    return false;
  }
  const size_t at = status.find("\nNSpid:");
  if (at == std::string::npos) return false;  // a kernel without namespaces
  const size_t end = status.find('\n', at + 1);
  const std::string line = status.substr(at + 7, end - (at + 7));
  // One PID for each namespace level: more than one means nested.
  int numbers = 0;
  bool in_number = false;
  for (char c : line) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !in_number) ++numbers;
    in_number = digit;
  }
  return numbers > 1;
}

// "held open for writing by PID N (name)", the name as /proc gives it.
std::string HeldBy(const std::string& pid) {
  std::string name;
  if (ReadSmallFile("/proc/" + pid + "/comm", &name)) {
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  std::string reason = "held open for writing by PID " + pid;
  if (!name.empty()) reason += " (" + name + ")";
  return reason;
}

// Goes through every other process's descriptors; `*writer` gets the PID
// of the first process found writing `identity`. `saw_others` tells
// whether any other process was seen at all.
Seen LookAtProcesses(const FileIdentity& identity, std::string* writer,
                     bool* saw_others) {
  *saw_others = false;
  DIR* proc = sys::OpenDir("/proc");
  if (proc == nullptr) return Seen::kCannotTell;
  const std::string own_pid = std::to_string(sys::GetPid());
  Seen result = Seen::kNoWriter;
  while (struct dirent* entry = sys::ReadDir(proc)) {
    if (!IsNumber(entry->d_name) || own_pid == entry->d_name) continue;
    *saw_others = true;
    const Seen seen = ProcessWrites(entry->d_name, identity);
    if (seen == Seen::kWriter) {
      *writer = entry->d_name;
      result = seen;
      break;
    }
    if (seen == Seen::kCannotTell) result = seen;
  }
  sys::CloseDir(proc);
  return result;
}

// How often the look through /proc is made before "cannot tell" stands,
// and the pause between two looks.
constexpr int kLooks = 3;
constexpr long kLookPauseNs = 20'000'000;

constexpr char kCannotTell[] =
    "cannot tell whether another process holds it open for writing";

// The look through /proc: every process, every descriptor.
int ScanForWriters(const FileIdentity& identity) {
  // Other users' descriptors are hidden from anyone but the superuser.
  if (sys::GetEuid() != 0)
    return FailWithReason(kPermissionDenied,
                          std::string(kCannotTell) + " (not run as root)");
  bool cannot_tell = false;
  if (InNestedPidNamespace(&cannot_tell) || cannot_tell)
    return FailWithReason(kPermissionDenied, kCannotTell);
  std::string writer;
  bool saw_others = false;
  // A process caught while it starts or ends can show a descriptor folder
  // that cannot be read for a moment: a look that cannot tell is made again,
  // and only one that never can refuses.
  Seen seen = LookAtProcesses(identity, &writer, &saw_others);
  for (int look = 1; seen == Seen::kCannotTell && look < kLooks; ++look) {
    struct timespec pause = {0, kLookPauseNs};
    sys::NanoSleep(&pause, nullptr);
    seen = LookAtProcesses(identity, &writer, &saw_others);
  }
  if (seen == Seen::kWriter) return FailWithReason(kPermissionDenied, HeldBy(writer));
  // An empty /proc (not mounted) shows nobody, which is not the same as
  // nobody being there.
  if (seen == Seen::kCannotTell || !saw_others)
    return FailWithReason(kPermissionDenied, kCannotTell);
  return kNoError;
}

// The reason when the kernel says that somebody may write the file: who,
// where /proc shows it.
int WriterFound(const FileIdentity& identity) {
  std::string writer;
  bool saw_others = false;
  if (LookAtProcesses(identity, &writer, &saw_others) == Seen::kWriter)
    return FailWithReason(kPermissionDenied, HeldBy(writer));
  return FailWithReason(kPermissionDenied, "held open for writing by another process");
}

}  // namespace

int CheckNoOtherWriterOn(int fd, const FileIdentity& identity) {
#if defined(F_SETLEASE)
  if (sys::Fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    sys::Fcntl(fd, F_SETLEASE, F_UNLCK);
    return kNoError;
  }
  // Refused because somebody may write the file.
  if (errno == EAGAIN || errno == EBUSY) return WriterFound(identity);
  // Only the owner (or root) may take a lease; anyone else is not to trim
  // the log at all, which is the truer reason to give.
  struct stat info;
  const uid_t user = sys::GetEuid();
  if (errno == EACCES && user != 0 && sys::FStat(fd, &info) == 0 && info.st_uid != user)
    return FailWithReason(kPermissionDenied,
                          kNotTheOwner);
  // Otherwise a lease cannot be had here (not the owner, leases disabled,
  // a file system without them): look for the writers instead.
#else
  (void)fd;
#endif
  return ScanForWriters(identity);
}

}  // namespace velkor::host::posix
