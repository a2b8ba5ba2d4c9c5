// Whether another process holds a file open for writing, told from /proc.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/names_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host {
namespace posix {
namespace {

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether /proc/PID/fdinfo/FD says the descriptor may write. An unreadable
// entry says no.
bool DescriptorWrites(const std::string& fdinfo_path) {
  int fd = sys::Open(fdinfo_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t got = sys::Read(fd, text, sizeof text - 1);
  sys::Close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const std::string info(text, static_cast<size_t>(got));
  const size_t flags_at = info.find("flags:");
  if (flags_at == std::string::npos) return false;
  const long flags =
      strtol(info.c_str() + flags_at + sizeof "flags:" - 1, nullptr, 8);
  const long access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

// Whether process `pid` has a descriptor on `identity` that may write.
bool ProcessWrites(const std::string& pid, const FileIdentity& identity) {
  const std::string fd_dir = "/proc/" + pid + "/fd";
  for (const std::string& fd : ListDirectory(fd_dir)) {
    struct stat info;
    // stat follows the descriptor's link to the open file itself.
    if (sys::Stat((fd_dir + "/" + fd).c_str(), &info) != 0) continue;
    if (!(IdentityOf(info) == identity)) continue;
    if (DescriptorWrites("/proc/" + pid + "/fdinfo/" + fd)) return true;
  }
  return false;
}

}  // namespace
}  // namespace posix

int CheckNotOpenForWritingElsewhere(std::string_view name) {
  namespace sys = posix::sys;
  posix::HostName host;
  if (int status =
          posix::ResolveHostName(name, posix::NameUse::kPlain, &host))
    return status;
  struct stat file;
  // Nobody can hold a file that is not there.
  if (!host.exists || sys::Stat(host.path.c_str(), &file) != 0)
    return kNoError;
  return CheckNotOpenForWritingElsewhere(posix::IdentityOf(file));
}

int CheckNotOpenForWritingElsewhere(const FileIdentity& identity) {
  const std::string own_pid = std::to_string(posix::sys::GetPid());
  // Without /proc the list is empty and the answer is "cannot tell".
  for (const std::string& pid : posix::ListDirectory("/proc")) {
    if (!posix::IsNumber(pid) || pid == own_pid) continue;
    if (posix::ProcessWrites(pid, identity)) return kPermissionDenied;
  }
  return kNoError;
}

}  // namespace velkor::host
