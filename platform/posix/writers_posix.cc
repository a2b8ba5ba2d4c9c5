#include "platform/posix/writers_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/posix/files_posix.h"
#include "platform/posix/syscalls.h"
#include "platform/shown_name.h"

namespace velkor::host::posix {
namespace {

bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Reads a small /proc file whole; false (errno set) when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* text) {
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buffer[4096];
  const ssize_t got = sys::Read(fd, buffer, sizeof buffer);
  const int read_error = errno;
  sys::Close(fd);
  if (got < 0) {
    errno = read_error;
    return false;
  }
  text->assign(buffer, static_cast<size_t>(got));
  return true;
}

// Whether /proc/PID/fdinfo/FD says the descriptor may write.
ProcessHolds DescriptorWrites(const std::string& fdinfo_path) {
  std::string info;
  if (!ReadSmallFile(fdinfo_path, &info)) {
    // Closed meanwhile, or not ours to read.
    return errno == ENOENT ? ProcessHolds::kNoWriter : ProcessHolds::kCannotTell;
  }
  const size_t flags_at = info.find("flags:");
  if (flags_at == std::string::npos) return ProcessHolds::kCannotTell;
  const long flags = strtol(info.c_str() + flags_at + sizeof "flags:" - 1, nullptr, 8);
  const long access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR ? ProcessHolds::kWriter
                                                : ProcessHolds::kNoWriter;
}

// Whether this process runs in a PID namespace below the one of /proc,
// which then shows processes that are not this process's to look at
// through its own numbers. *cannot_tell is set when that cannot be read.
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

// One pass over /proc. *saw_others tells whether any other process was
// listed at all; *blind gets the first process that could not be looked at.
WritersSeen LookAtProcesses(const FileIdentity& file, std::vector<Writer>* writers,
                            bool* saw_others, std::string* blind) {
  writers->clear();
  *saw_others = false;
  DIR* proc = sys::OpenDir("/proc");
  if (proc == nullptr) {
    *blind = "/proc cannot be read";
    return WritersSeen::kCannotTell;
  }
  const pid_t own_pid = sys::GetPid();
  WritersSeen seen = WritersSeen::kAll;
  while (struct dirent* entry = sys::ReadDir(proc)) {
    if (!IsNumber(entry->d_name)) continue;
    const long number = strtol(entry->d_name, nullptr, 10);
    const auto pid = static_cast<pid_t>(number);
    if (pid <= 0 || pid != number || pid == own_pid) continue;
    *saw_others = true;
    switch (ProcessWrites(pid, file)) {
      case ProcessHolds::kNoWriter:
        break;
      case ProcessHolds::kWriter: {
        Writer writer;
        writer.pid = pid;
        writer.program = ProgramOf(pid);
        uid_t effective;
        if (!UsersOfProcess(pid, &writer.user, &effective))
          writer.user = static_cast<uid_t>(-1);
        writers->push_back(writer);
        break;
      }
      case ProcessHolds::kCannotTell:
        if (seen == WritersSeen::kAll)
          *blind = "the descriptors of PID " + std::to_string(pid) + " cannot be read";
        seen = WritersSeen::kCannotTell;
        break;
    }
  }
  if (errno != 0) {
    // The listing broke off: processes after that point were not seen.
    if (seen == WritersSeen::kAll) *blind = "/proc could not be read to its end";
    seen = WritersSeen::kCannotTell;
  }
  sys::CloseDir(proc);
  return seen;
}

constexpr int kLooks = 3;
constexpr long kLookPauseNs = 20'000'000;

// Ignores SIGIO while it lives, then puts back what was there.
class SigioIgnored {
 public:
  SigioIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ok_ = sys::SigAction(SIGIO, &ignore, &saved_) == 0;
  }
  ~SigioIgnored() {
    if (saved_ok_) sys::SigAction(SIGIO, &saved_, nullptr);
  }
  SigioIgnored(const SigioIgnored&) = delete;
  SigioIgnored& operator=(const SigioIgnored&) = delete;
  bool ok() const { return saved_ok_; }

 private:
  struct sigaction saved_ = {};
  bool saved_ok_ = false;
};

}  // namespace

ProcessHolds ProcessWrites(pid_t pid, const FileIdentity& file) {
  const std::string process = "/proc/" + std::to_string(pid);
  const std::string fd_dir = process + "/fd";
  DIR* dir = sys::OpenDir(fd_dir.c_str());
  if (dir == nullptr) {
    // A process that has ended meanwhile holds nothing.
    return errno == ENOENT || errno == ESRCH ? ProcessHolds::kNoWriter
                                             : ProcessHolds::kCannotTell;
  }
  ProcessHolds holds = ProcessHolds::kNoWriter;
  while (struct dirent* entry = sys::ReadDir(dir)) {
    if (!IsNumber(entry->d_name)) continue;
    struct stat info;
    // stat follows the descriptor's link to the open file itself.
    const std::string fd_path = fd_dir + "/" + entry->d_name;
    if (sys::Stat(fd_path.c_str(), &info) != 0) continue;  // closed meanwhile
    if (!(IdentityOf(info) == file)) continue;
    holds = DescriptorWrites(process + "/fdinfo/" + entry->d_name);
    if (holds != ProcessHolds::kNoWriter) break;
  }
  // A listing that broke off may have missed the descriptor; one of a
  // process that ended meanwhile did not.
  if (holds == ProcessHolds::kNoWriter && errno != 0 && errno != ENOENT && errno != ESRCH)
    holds = ProcessHolds::kCannotTell;
  sys::CloseDir(dir);
  return holds;
}

bool UsersOfProcess(pid_t pid, uid_t* real, uid_t* effective) {
  std::string status;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/status", &status)) return false;
  const size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  const char* text = status.c_str() + at + sizeof "\nUid:" - 1;
  char* end = nullptr;
  errno = 0;
  const unsigned long first = strtoul(text, &end, 10);
  if (end == text || errno != 0) return false;
  text = end;
  const unsigned long second = strtoul(text, &end, 10);
  if (end == text || errno != 0) return false;
  *real = static_cast<uid_t>(first);
  *effective = static_cast<uid_t>(second);
  return *real == first && *effective == second;
}

std::string ProgramOf(pid_t pid) {
  std::string name;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", &name)) return "";
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return ShownName(name);
}

std::string WritersNamed(const std::vector<Writer>& writers) {
  std::string named;
  for (const Writer& writer : writers) named += (named.empty() ? "" : ", ") + DescribeWriter(writer);
  return named;
}

WritersSeen WritersOf(const FileIdentity& file, std::vector<Writer>* writers,
                      std::string* why) {
  std::string reason;
  bool saw_others = false;
  WritersSeen seen = LookAtProcesses(file, writers, &saw_others, &reason);
  // Other users' descriptors are hidden from anyone but the superuser:
  // a second look would not show them.
  if (sys::GetEuid() != 0) {
    if (why != nullptr) *why = "not run as root";
    return WritersSeen::kCannotTell;
  }
  for (int look = 1; seen == WritersSeen::kCannotTell && look < kLooks; ++look) {
    struct timespec pause = {0, kLookPauseNs};
    sys::NanoSleep(&pause, nullptr);
    seen = LookAtProcesses(file, writers, &saw_others, &reason);
  }
  bool cannot_tell = false;
  if (seen == WritersSeen::kAll && (InNestedPidNamespace(&cannot_tell) || cannot_tell)) {
    reason = "/proc shows the processes of a PID namespace above this one";
    seen = WritersSeen::kCannotTell;
  }
  // An empty /proc (not mounted) shows nobody, which is not the same as
  // nobody being there.
  if (seen == WritersSeen::kAll && !saw_others) {
    reason = "/proc shows no other process";
    seen = WritersSeen::kCannotTell;
  }
  if (seen == WritersSeen::kCannotTell && why != nullptr) *why = reason;
  return seen;
}

LeaseAnswer NoWriterByLease(int fd) {
#if defined(F_SETLEASE)
  // A lease-break signal that came while SIGIO could not be ignored would
  // end the program: no lease then.
  SigioIgnored quiet;
  if (!quiet.ok()) return LeaseAnswer::kCannotTell;
  if (sys::Fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    sys::Fcntl(fd, F_SETLEASE, F_UNLCK);
    return LeaseAnswer::kNoWriter;
  }
  return errno == EAGAIN ? LeaseAnswer::kWriter : LeaseAnswer::kCannotTell;
#else
  (void)fd;
  return LeaseAnswer::kCannotTell;
#endif
}

}  // namespace velkor::host::posix
