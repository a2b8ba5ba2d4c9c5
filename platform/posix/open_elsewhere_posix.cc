// Whether another process holds a file open for writing, as a refusal with
// its reason: the kernel's count of writers through a read lease, else the
// look through /proc of writers_posix.h.
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/writers_posix.h"

namespace velkor::host::posix {
namespace {

constexpr char kCannotTell[] =
    "cannot tell whether another process holds it open for writing";

// The refusal for a file that writers hold: each one /proc shows, by its
// PID and program.
int HeldRefusal(const std::vector<Writer>& writers) {
  if (writers.empty())
    return FailWithReason(kPermissionDenied, std::string(kHeldBy) + "another process");
  return FailWithReason(kPermissionDenied, std::string(kHeldBy) + WritersNamed(writers));
}

}  // namespace

std::string DescribeWriter(const Writer& writer) {
  std::string text = "PID " + std::to_string(writer.pid);
  if (!writer.program.empty()) text += " (" + writer.program + ")";
  return text;
}

int CheckNoOtherWriterOn(int fd, const FileIdentity& identity) {
  std::vector<Writer> writers;
  switch (NoWriterByLease(fd)) {
    case LeaseAnswer::kNoWriter:
      return kNoError;
    case LeaseAnswer::kWriter:
      WritersOf(identity, &writers);
      return HeldRefusal(writers);
    case LeaseAnswer::kCannotTell:
      break;
  }
  // Only the owner (or root) may take a lease; anyone else is not to trim
  // the log at all, which is the truer reason to give.
  const uid_t user = sys::GetEuid();
  struct stat info;
  if (user != 0 && sys::FStat(fd, &info) == 0 && info.st_uid != user)
    return FailWithReason(kPermissionDenied, kNotTheOwner);
  // Other users' descriptors are hidden from anyone but the superuser.
  if (user != 0)
    return FailWithReason(kPermissionDenied, std::string(kCannotTell) + " (not run as root)");
  // A lease cannot be had here (leases disabled, a file system without
  // them): every process is looked at instead.
  const WritersSeen seen = WritersOf(identity, &writers);
  if (!writers.empty()) return HeldRefusal(writers);
  if (seen == WritersSeen::kCannotTell) return FailWithReason(kPermissionDenied, kCannotTell);
  return kNoError;
}

}  // namespace velkor::host::posix
