#ifndef VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_
#define VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_

#include <errno.h>
#include <fcntl.h>

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/open_files.h"
#include "platform/posix/error_map.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/names_posix.h"
#include "tests/test_support.h"

namespace velkor::host::posix {

/// The tests' scratch directory, which also leaves the host layer as it
/// found it: no file of the directory open, no remembered typed tail.
class ScratchDir : public velkor::test_support::ScratchDir {
 public:
  ~ScratchDir() {
    CloseAllFiles();
    RememberTypedTail("");
  }
  std::string operator/(std::string_view name) const {
    return path() + "/" + std::string(name);
  }
};

/// Opens the file the program name `name` denotes as `kind` and enters it
/// as a file number, for tests of what the host does with open numbers
/// (the program itself opens only the log and its temporary file, through
/// the log site): a missing file is created for the kinds that create one
/// (mode 0666 less the umask), a link is followed.
inline int OpenForTests(std::string_view name, OpenKind kind, FileNumber* number) {
  *number = 0;
  HostName host;
  if (int status = ResolveHostName(name, &host)) return status;
  const OpenPlan& plan = PlanOf(kind);
  const int create = plan.create_missing ? O_CREAT : 0;
  const int fd = open(host.path.c_str(), AccessOf(kind) | create | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return MapErrno(plan.open_op, errno);
  return TakeOpenedFile(fd, kind, number);
}

inline void WriteFile(const std::string& path, std::string_view content) {
  velkor::test_support::WriteFile(path, std::string(content));
}

using velkor::test_support::ReadFile;

inline bool Exists(const std::string& path) {
  return velkor::test_support::FileExists(path);
}

/// The name as the program holds it after upper-casing the command line.
inline std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_
