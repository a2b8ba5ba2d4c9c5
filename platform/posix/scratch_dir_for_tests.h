#ifndef VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_
#define VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_

#include <string>
#include <string_view>

#include "platform/files.h"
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
