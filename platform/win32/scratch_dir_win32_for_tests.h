#ifndef VELKOR_PLATFORM_WIN32_SCRATCH_DIR_WIN32_FOR_TESTS_H_
#define VELKOR_PLATFORM_WIN32_SCRATCH_DIR_WIN32_FOR_TESTS_H_

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/open_files.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/names_win32.h"

// A fresh folder under Windows' temporary folder for the Windows host's
// tests, named by program names (code page 437, `\` separators), and
// removed with what it holds, read-only files too.
namespace velkor::host::win32::testing {

/// Opens the file the program name `name` denotes as `kind`, as the log
/// site opens its files (OpenExistingAs), and enters it as a file number,
/// for tests of what the host does with open numbers; a missing file is
/// made empty first for the kinds that create one.
inline int OpenForTests(std::string_view name, OpenKind kind, FileNumber* number) {
  *number = 0;
  HostName host;
  if (int status = ResolveHostName(name, &host)) return status;
  int status = kNoError;
  HANDLE handle = OpenExistingAs(host.path, kind, &status);
  if (handle == INVALID_HANDLE_VALUE && status == kFileNotFound && PlanOf(kind).create_missing) {
    HANDLE made = CreateFileW(host.path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    handle = OpenExistingAs(host.path, kind, &status);
  }
  if (handle == INVALID_HANDLE_VALUE) return status;
  return TakeOpenedFile(reinterpret_cast<HostHandle>(handle), kind, number);
}

class ScratchDir {
 public:
  ScratchDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0) throw std::runtime_error("GetTempPathW failed");
    static int serial = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::wstring candidate = std::wstring(base, length) + L"velkor-win32-" +
                                     std::to_wstring(GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(++serial);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        wide_ = candidate;
        path_ = std::filesystem::path(candidate).string();
        return;
      }
    }
    throw std::runtime_error("no scratch folder");
  }
  ~ScratchDir() {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(wide_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(wide_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  /// The program name of `entry` in the folder.
  std::string operator/(const std::string& entry) const { return path_ + "\\" + entry; }
  /// The Windows path of `entry` in the folder.
  std::wstring Wide(const std::string& entry) const {
    return wide_ + L"\\" + std::wstring(entry.begin(), entry.end());
  }
  const std::string& path() const { return path_; }

  void Write(const std::string& entry, const std::string& bytes) const {
    std::ofstream out(std::filesystem::path(Wide(entry)), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + entry);
  }
  std::string Read(const std::string& entry) const {
    std::ifstream in(std::filesystem::path(Wide(entry)), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  bool Exists(const std::string& entry) const {
    return GetFileAttributesW(Wide(entry).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  /// The entries of the folder, sorted.
  std::string Names() const {
    std::string names;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(wide_))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) names += (names.empty() ? "" : " ") + name;
    return names;
  }
  void SetAttributes(const std::string& entry, DWORD attributes) const {
    SetFileAttributesW(Wide(entry).c_str(), attributes);
  }

 private:
  std::wstring wide_;
  std::string path_;
};

/// Another program's move: renames the file at `name` to `away` and puts a
/// file of its own, holding "theirs", under `name`. False when the rename
/// failed.
inline bool SwapInTheirs(const std::wstring& name, const std::wstring& away) {
  if (!MoveFileW(name.c_str(), away.c_str())) return false;
  HANDLE theirs = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(theirs, "theirs", 6, &written, nullptr);
  CloseHandle(theirs);
  return true;
}

}  // namespace velkor::host::win32::testing

#endif  // VELKOR_PLATFORM_WIN32_SCRATCH_DIR_WIN32_FOR_TESTS_H_
