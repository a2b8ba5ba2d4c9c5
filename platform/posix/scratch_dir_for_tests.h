#ifndef VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_
#define VELKOR_PLATFORM_POSIX_SCRATCH_DIR_FOR_TESTS_H_

// A fresh directory under /tmp for one test, removed with everything in it
// afterwards, and small helpers for the files in it. Test code only.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/posix/names_posix.h"

namespace velkor::host::posix {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/velkor-host-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~ScratchDir() {
    CloseAllFiles();
    RememberTypedTail("");
    std::error_code ignored;
    // Give every directory its write bit back, or its entries stay.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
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
