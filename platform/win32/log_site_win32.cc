// The log found once and held on Windows: the lock on its directory, the
// temporary file beside it, and the swap.
//
// The steps of a replacement, in order, and why there is never a moment
// without a log nor a file touched that is not the log or ours:
//  1. PinLog takes a named mutex for the log's directory (a second run in
//     it waits there; a mutex leaves no file behind and goes with the
//     process), then opens the log, sharing everything so that the board
//     goes on writing. Its identity (volume and file index) is the log
//     from then on; every later open of the log's path (OpenLog) must meet
//     that file, and the site it returns holds the mutex and that handle.
//  2. CreateTemp makes the temporary file with CREATE_NEW: never an
//     existing file, never through a link. OpenTemp opens it again only
//     while its path still denotes the file made.
//  3. AdoptOwnerAndMode gives the temporary file, through the handles
//     held, the log's access list as it stands (and its owner and group
//     where this process may set them) and its hidden, system and archive
//     attributes, so that a trim never widens or narrows who may read or
//     write the log. A list that cannot be given refuses the trim.
//  4. CheckNoOtherWriter opens the log without letting others write:
//     Windows refuses that with a sharing violation while any other
//     program holds it open for writing. Such a writer is waited for,
//     probing again with pauses growing from 50 ms to 500 ms, until it
//     lets go or the run's wait has passed (counted from the first probe a
//     writer refused); then the log is kept as it is. Nothing has been
//     swapped by then, so nothing a writer wrote can be lost. A writer
//     that lets nobody delete the log (as most do) makes CheckReplaceable
//     fail too, for as long as it holds the log: that check is made again
//     here, once the writer has let go.
//  5. Replace holds writers off the same way (a board that opens, appends
//     and closes then waits for its next try), copies what reached the log
//     since, makes the temporary file durable, checks that the log's name
//     still denotes the log, closes the program's own handles of the log
//     and moves the temporary file over it with MoveFileExW(REPLACE_EXISTING
//     | WRITE_THROUGH): one step, after which the name denotes the new log;
//     before it, the old one. A writer that holds the log when the hold is
//     tried is waited for as in step 4, within the same bound, and what it
//     wrote meanwhile is copied once the hold is had. Windows refuses the
//     move while any program has the old log open, and then the old log
//     stays as it is: the program's handles are opened again and the swap
//     is tried anew from the hold, a few times, before the log is kept.
//     Between the closing of the hold and the move (a few calls) a writer
//     could get in: one that is still open makes the move fail, and what
//     one appends and closes in that moment reaches the old log, which a
//     hard link made to the held file under the hold (and refused where it
//     turns out to be another file's) keeps after the move, so that it is
//     copied too. The temporary file's own handles stay open through the
//     move and let nobody else write, so no board writes the new log before
//     those entries are in it: every entry stays in the order written.
#include "platform/log_site.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/open_files.h"
#include "platform/win32/error_map_win32.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/names_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {
namespace {

// What the console's control handler and the swap share: the live site's
// temporary file and the old log's second name.
CRITICAL_SECTION* TempGuard() {
  static CRITICAL_SECTION guard;
  static const bool ready = [] {
    InitializeCriticalSection(&guard);
    return true;
  }();
  (void)ready;
  return &guard;
}

// Holds TempGuard for its lifetime.
class Guarded {
 public:
  Guarded() { EnterCriticalSection(TempGuard()); }
  ~Guarded() { LeaveCriticalSection(TempGuard()); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
};

std::wstring FullPath(const std::wstring& path) {
  DWORD size = Syscalls().GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = Syscalls().GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  return full;
}

}  // namespace

std::wstring DirectoryLockName(const std::wstring& full_path) {
  std::wstring directory = full_path.substr(0, full_path.find_last_of(L'\\') + 1);
  for (wchar_t& c : directory) {
    if (c == L'\\') c = L'/';  // a mutex name may not hold `\`
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return L"velkor-log-directory:" + directory;
}

namespace {

// Waits for the directory's mutex: across the sessions of the machine
// where Windows allows it, else in this session. *mutex gets it, owned.
int LockDirectory(const std::wstring& full_path, HANDLE* mutex) {
  const std::wstring name = DirectoryLockName(full_path);
  HANDLE lock = Syscalls().CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  if (lock == nullptr) lock = Syscalls().CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (lock == nullptr) return kPermissionDenied;
  const DWORD waited = Syscalls().WaitForSingleObject(lock, INFINITE);
  // An abandoned mutex: a run that ended without letting go; ours now.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    Syscalls().CloseHandle(lock);
    return kPermissionDenied;
  }
  *mutex = lock;
  return kNoError;
}

// The log's path with its last component as the directory spells it, so
// that the new log keeps the old one's name exactly.
std::wstring SpelledAsOnDisk(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = Syscalls().FindFirstFileW(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return path;
  Syscalls().FindClose(search);
  const size_t slash = path.find_last_of(L"\\:");
  const std::wstring directory = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  return directory + entry.cFileName;
}

// How long a board's own open of the log (open, append, close) may keep
// the program from holding writers off before the log counts as held open.
constexpr int kHoldTries = 100;
constexpr DWORD kHoldRetryMs = 10;

// The pauses between probes of a log that a writer holds open, once the
// board's own open has had its time: from the first, doubling up to the
// longest.
constexpr DWORD kWaitFirstPauseMs = 50;
constexpr DWORD kWaitLongestPauseMs = 500;

}  // namespace

/// Swaps tried before a log that other programs keep opening is left as it
/// is.
constexpr int kSwapTries = 10;

namespace {

// The attributes a new log keeps from the old one. Never the read-only
// attribute: a read-only log is refused before.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Gives `out` the hidden, system and archive attributes of `log`.
int AdoptLogAttributes(HANDLE log, HANDLE out) {
  FileIdentity identity;
  int64_t length = 0;
  DWORD log_attributes = 0;
  DWORD out_attributes = 0;
  if (!DescribeHandle(log, &identity, &length, &log_attributes) ||
      !DescribeHandle(out, &identity, &length, &out_attributes))
    return LastErrorStatus(FileOperation::kStat);
  const DWORD wanted = (out_attributes & ~kKeptAttributes) | (log_attributes & kKeptAttributes);
  if (wanted == out_attributes) return kNoError;
  FILE_BASIC_INFO basic{};  // times of 0 are left as they are
  basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  if (!Syscalls().SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic))
    return LastErrorStatus(FileOperation::kReplace);
  return kNoError;
}

// Frees what a security call allocated.
struct LocalMemory {
  explicit LocalMemory(void* memory) : memory(memory) {}
  ~LocalMemory() { LocalFree(memory); }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  void* memory;
};

// Whether two access lists hold the same entries in the same order.
bool SameEntries(ACL* one, ACL* other) {
  if (one == nullptr || other == nullptr) return one == other;
  if (one->AceCount != other->AceCount) return false;
  for (DWORD i = 0; i < one->AceCount; ++i) {
    void* a = nullptr;
    void* b = nullptr;
    if (!GetAce(one, i, &a) || !GetAce(other, i, &b)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(a);
    if (header->AceSize != static_cast<const ACE_HEADER*>(b)->AceSize ||
        std::memcmp(a, b, header->AceSize) != 0)
      return false;
  }
  return true;
}

// A failed security call: where this process may not give the file that
// access list, the new log would be open to others, or closed to its board,
// in a way the old one was not.
int SecurityRefusal(DWORD code) {
  if (code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD)
    return kPermissionDenied;
  return MapWin32Error(FileOperation::kReplace, code);
}

// Gives `out` the access list of `log`, and its owner and group where this
// process may set them. All on the open handles: the descriptor is set as
// it is, with the inherited entries the old log had, so that nothing is
// worked out again from the directory's name.
int CopyLogSecurity(HANDLE log, HANDLE out) {
  DWORD volume_flags = 0;
  // Where the file system keeps no access lists there is nothing to copy;
  // where Windows cannot tell, the copy is tried.
  if (Syscalls().GetVolumeInformationByHandleW(log, nullptr, 0, nullptr, nullptr,
                                               &volume_flags, nullptr, 0) &&
      (volume_flags & FILE_PERSISTENT_ACLS) == 0)
    return kNoError;
  constexpr SECURITY_INFORMATION kWhole = OWNER_SECURITY_INFORMATION |
                                          GROUP_SECURITY_INFORMATION |
                                          DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ACL* log_list = nullptr;
  DWORD code = Syscalls().GetSecurityInfo(log, SE_FILE_OBJECT, kWhole, nullptr, nullptr,
                                          &log_list, nullptr, &wanted);
  if (code != ERROR_SUCCESS) return SecurityRefusal(code);
  const LocalMemory free_wanted(wanted);
  // The owner may always change the access list; only some may set the
  // owner.
  HANDLE security = Syscalls().ReOpenFile(out, READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                          kShareAll, 0);
  const bool may_set_owner = security != INVALID_HANDLE_VALUE;
  if (!may_set_owner)
    security = Syscalls().ReOpenFile(out, READ_CONTROL | WRITE_DAC, kShareAll, 0);
  if (security == INVALID_HANDLE_VALUE) return SecurityRefusal(GetLastError());
  // The owner and group where they may be set, else the access list alone.
  const bool set = (may_set_owner && Syscalls().SetKernelObjectSecurity(security, kWhole, wanted)) ||
                   Syscalls().SetKernelObjectSecurity(security, DACL_SECURITY_INFORMATION, wanted);
  int status = set ? static_cast<int>(kNoError) : SecurityRefusal(GetLastError());
  if (status == kNoError) {
    // A file system that drops the list silently cannot keep it.
    PSECURITY_DESCRIPTOR got = nullptr;
    ACL* out_list = nullptr;
    code = Syscalls().GetSecurityInfo(security, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &out_list, nullptr, &got);
    if (code != ERROR_SUCCESS) {
      status = SecurityRefusal(code);
    } else {
      if (!SameEntries(log_list, out_list)) status = kPermissionDenied;
      LocalFree(got);
    }
  }
  Syscalls().CloseHandle(security);
  return status;
}

// Gives the file open as `file` the further name `path`, never over an
// existing file. Through the handle: the name is that very file's whatever
// became of its other names meanwhile (as CreateHardLinkW, which takes
// both by name, does underneath).
bool LinkOpenFile(HANDLE file, const std::wstring& path) {
  HANDLE attributes = Syscalls().ReOpenFile(file, FILE_WRITE_ATTRIBUTES, kShareAll, 0);
  if (attributes == INVALID_HANDLE_VALUE) return false;
  // The native form of the full path: \\?\ and \\server\ included.
  const std::wstring full = FullPath(path);
  std::wstring native;
  if (full.rfind(L"\\\\?\\", 0) == 0) {
    native = L"\\??\\" + full.substr(4);
  } else if (full.rfind(L"\\\\", 0) == 0) {
    native = L"\\??\\UNC\\" + full.substr(2);
  } else {
    native = L"\\??\\" + full;
  }
  const size_t name_bytes = native.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_LINK_INFORMATION, FileName) + name_bytes);
  auto* link = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
  link->ReplaceIfExists = FALSE;
  link->RootDirectory = nullptr;
  link->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(link->FileName, native.data(), name_bytes);
  IO_STATUS_BLOCK status{};
  const NTSTATUS linked = Syscalls().NtSetInformationFile(
      attributes, &status, buffer.data(), static_cast<ULONG>(buffer.size()),
      FileLinkInformation);
  Syscalls().CloseHandle(attributes);
  return linked >= 0;
}


// Removes `path` where it still denotes the file `identity`, through a
// handle of that very file: a file that another program put under the name
// meanwhile stays. A file the program still holds open goes when the
// program's handles close (they let others delete).
void DeleteIfStill(const std::wstring& path, const FileIdentity& identity) {
  HANDLE handle = OpenForDelete(path);
  if (handle == nullptr) return;
  FileIdentity found;
  int64_t length = 0;
  DWORD attributes = 0;
  if (DescribeHandle(handle, &found, &length, &attributes) && found == identity)
    DeleteOpenFile(handle);
  Syscalls().CloseHandle(handle);
}

// A number of the program open on the old log, closed for the move, and
// where its position was.
struct Detached {
  FileNumber number;
  int64_t position;
};

// The site of one log on Windows: the directory's mutex, the log's own
// handle, and the paths of the log and of the temporary file beside it,
// each with the identity it must still have.
class Win32LogSite;

// The site that the console's control handler reaches (under TempGuard),
// nullptr when none.
Win32LogSite* g_live_site = nullptr;

class Win32LogSite final : public LogSite {
 public:
  Win32LogSite(HANDLE lock, HANDLE log, std::wstring log_path, const FileIdentity& identity,
               std::string real_name)
      : lock_(lock),
        log_(log),
        log_path_(std::move(log_path)),
        log_identity_(identity),
        real_name_(std::move(real_name)) {
    const Guarded guarded;
    g_live_site = this;
  }

  ~Win32LogSite() override {
    {
      const Guarded guarded;
      if (g_live_site == this) g_live_site = nullptr;
    }
    CloseLogHandle();
    if (lock_ != nullptr) {
      Syscalls().ReleaseMutex(lock_);
      Syscalls().CloseHandle(lock_);
    }
  }

  Win32LogSite(const Win32LogSite&) = delete;
  Win32LogSite& operator=(const Win32LogSite&) = delete;

  const std::string& RealName() const override { return real_name_; }

  int OpenLog(OpenKind kind, FileNumber* number) override {
    return OpenPath(log_path_, log_identity_, kind, number);
  }

  int IdentifyLogEntry(FileIdentity* identity, int64_t* length) override {
    DWORD attributes = 0;
    return DescribePath(log_path_, FileOperation::kStat, identity, length, &attributes);
  }

  int CheckReplaceable() override {
    const int status = DeleteIfStillFile(log_path_, log_identity_, /*remove=*/false);
    // A board holds the log open for writing without letting others
    // delete it (as most do), so the log cannot be opened to be replaced.
    // That lasts only as long as the board holds it: the writer check that
    // follows waits for it, and checks this again once it has let go.
    if (status == kPermissionDenied && WriterHoldsTheLog()) {
      check_again_ = true;
      return kNoError;
    }
    return status;
  }

  int CheckNoOtherWriter(int wait_seconds) override {
    HANDLE hold = INVALID_HANDLE_VALUE;
    if (int status = HoldWritersOff(wait_seconds, &hold)) return status;
    Syscalls().CloseHandle(hold);
    if (check_again_) {
      check_again_ = false;
      return DeleteIfStillFile(log_path_, log_identity_, /*remove=*/false);
    }
    return kNoError;
  }

  int CreateTemp(std::string_view temp_name, FileNumber* number) override;

  int OpenTemp(OpenKind kind, FileNumber* number) override {
    *number = 0;
    if (!has_temp_) return kBadFileNameOrNumber;
    return OpenPath(temp_path_, temp_identity_, kind, number);
  }

  int RemoveTemp() override {
    if (!has_temp_) return kFileNotFound;
    // Through a handle of that very file, only while it is still the file
    // made here.
    const int status = DeleteIfStillFile(temp_path_, temp_identity_, /*remove=*/true);
    if (status == kNoError) {
      const Guarded guarded;
      has_temp_ = false;
    }
    return status;
  }

  int AdoptOwnerAndMode(FileNumber number) override {
    HostHandle handle = 0;
    if (log_ == INVALID_HANDLE_VALUE || host::HandleOf(number, &handle) != kNoError)
      return kBadFileNameOrNumber;
    const HANDLE out = reinterpret_cast<HANDLE>(handle);
    if (int status = AdoptLogAttributes(log_, out)) return status;
    return CopyLogSecurity(log_, out);
  }

  int Replace(FileNumber out, FileNumber old_log, const std::function<CopiedPart()>& copy_late,
              int wait_seconds, bool* old_log_held) override;

  // No run leaves a held file on Windows (see Replace).
  int OpenHeld(FileNumber* number, CopiedPart* copied) override {
    *number = 0;
    *copied = CopiedPart{};
    return kFileNotFound;
  }
  int RecordHeldCopy(FileNumber, const CopiedPart&) override { return kFileNotFound; }
  int RemoveHeld() override { return kFileNotFound; }

  // The console's control handler's part, under TempGuard: the process is
  // ending, and the temporary file, which goes when its last handle
  // closes, must not become the log.
  void RemoveOwnFilesGuarded() {
    stopping_ = true;
    if (has_temp_) DeleteIfStill(temp_path_, temp_identity_);
    if (has_keep_) DeleteIfStill(keep_path_, log_identity_);
  }

 private:
  // An open of the log or the temporary file: its path, only while that
  // still denotes the file `identity`.
  int OpenPath(const std::wstring& path, const FileIdentity& identity, OpenKind kind,
               FileNumber* number) {
    *number = 0;
    int status = kNoError;
    HANDLE handle = OpenExistingAs(path, kind, &status);
    if (handle == INVALID_HANDLE_VALUE) return status;
    FileIdentity found;
    int64_t length = 0;
    DWORD attributes = 0;
    if (!DescribeHandle(handle, &found, &length, &attributes) || !(found == identity)) {
      Syscalls().CloseHandle(handle);
      return kPathFileAccessError;  // another file in its place
    }
    // Windows lets an administrator write a read-only file; the program
    // does not, as DOS never did.
    if (OpensForWriting(kind) && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      Syscalls().CloseHandle(handle);
      return kPathFileAccessError;
    }
    return TakeOpenedFile(reinterpret_cast<HostHandle>(handle), kind, number);
  }

  void CloseLogHandle() {
    if (log_ != INVALID_HANDLE_VALUE) Syscalls().CloseHandle(log_);
    log_ = INVALID_HANDLE_VALUE;
  }

  int RemoveEarlierFile(const std::wstring& path);
  int HoldWritersOff(int wait_seconds, HANDLE* hold);
  bool WriterHoldsTheLog() const;
  int CheckedBeforeTheMove(FileNumber out);
  std::vector<Detached> DetachLogNumbers();
  bool ReattachAll(const std::vector<Detached>& detached, const std::wstring& path);
  bool MakeSecondName(HANDLE hold);
  void UndoSecondName();
  bool MoveOverTheLog(DWORD* refused);
  void DropSecondName();
  int TrySwap(FileNumber out, const std::function<void()>& copy_late, int wait_seconds,
              bool* again);

  HANDLE lock_ = nullptr;  // the directory's mutex, owned
  HANDLE log_ = INVALID_HANDLE_VALUE;  // the log as found, read only
  std::wstring log_path_;  // as the directory spells it
  FileIdentity log_identity_;
  std::string real_name_;
  // The temporary file (set under TempGuard).
  bool has_temp_ = false;
  std::wstring temp_path_;
  FileIdentity temp_identity_;
  // The old log's second name while the swap needs it (under TempGuard).
  bool has_keep_ = false;
  std::wstring keep_path_;
  // The console's control handler has removed the program's own files (set
  // under TempGuard): the process is ending, and the temporary file, which
  // goes when its last handle closes, must not become the log.
  bool stopping_ = false;
  // Whether a writer has made this site wait yet, and the tick count
  // (GetTickCount64) at which the wait ends: one bound for every probe.
  bool waiting_ = false;
  ULONGLONG wait_until_ = 0;
  // CheckReplaceable met a writer's share mode: the writer check checks
  // again once the writer has let go.
  bool check_again_ = false;
};

// Whether another program holds the log open for writing now: an open that
// lets nobody else write is refused with a sharing violation.
bool Win32LogSite::WriterHoldsTheLog() const {
  HANDLE probe = Syscalls().CreateFileW(log_path_.c_str(), GENERIC_READ, kShareNoWriters,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    Syscalls().CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Opens the log denying other writers: refused with a sharing violation
// while another program may write it. Tried again every few milliseconds
// for about a second (a board that opens, appends and closes), then, for a
// writer that holds the log open, with growing pauses until
// `wait_seconds` have passed since a writer first refused a probe of this
// site. *hold gets the handle.
int Win32LogSite::HoldWritersOff(int wait_seconds, HANDLE* hold) {
  DWORD refused = ERROR_SUCCESS;
  DWORD pause = kWaitFirstPauseMs;
  for (int attempt = 1;; ++attempt) {
    *hold = Syscalls().CreateFileW(log_path_.c_str(), GENERIC_READ, kShareNoWriters, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*hold != INVALID_HANDLE_VALUE) break;
    refused = GetLastError();
    if (refused != ERROR_SHARING_VIOLATION) break;
    const ULONGLONG now = Syscalls().GetTickCount64();
    if (!waiting_) {
      waiting_ = true;
      wait_until_ = now + static_cast<ULONGLONG>(std::max(wait_seconds, 0)) * 1000;
    }
    if (attempt < kHoldTries) {
      Syscalls().Sleep(kHoldRetryMs);
      continue;
    }
    if (now >= wait_until_) break;
    Syscalls().Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, wait_until_ - now)));
    pause = std::min(pause * 2, kWaitLongestPauseMs);
  }
  if (*hold == INVALID_HANDLE_VALUE) {
    MapWin32Error(FileOperation::kOpenTextRead, refused);  // keeps the reason
    return kPermissionDenied;
  }
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (!DescribeHandle(*hold, &identity, &length, &attributes) || !(identity == log_identity_)) {
    Syscalls().CloseHandle(*hold);
    *hold = INVALID_HANDLE_VALUE;
    return kPermissionDenied;  // another file under the log's name
  }
  return kNoError;
}

// An earlier file at the temporary file's path: removed where it may be,
// else refused and left as it is. Checked and removed through one handle
// of it, so that a file put under the name meanwhile is never the one
// removed.
int Win32LogSite::RemoveEarlierFile(const std::wstring& path) {
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (DescribePath(path, FileOperation::kStat, &identity, &length, &attributes) != kNoError)
    return kNoError;  // nothing there
  HANDLE earlier = OpenForDelete(path);
  if (earlier == nullptr) return LastErrorStatus(FileOperation::kOpenWriteTruncate);
  int status = kNoError;
  if (!DescribeHandle(earlier, &identity, &length, &attributes)) {
    status = LastErrorStatus(FileOperation::kOpenWriteTruncate);
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                            FILE_ATTRIBUTE_READONLY)) != 0 ||
             identity == log_identity_ || HeldOpenByProgram(identity)) {
    status = kPathFileAccessError;
  } else if (!DeleteOpenFile(earlier)) {
    status = LastErrorStatus(FileOperation::kOpenWriteTruncate);
  }
  Syscalls().CloseHandle(earlier);
  return status;
}

int Win32LogSite::CreateTemp(std::string_view temp_name, FileNumber* number) {
  *number = 0;
  if (lock_ == nullptr) return kPermissionDenied;
  HostName host;
  if (int status = ResolveHostName(temp_name, &host)) return status;
  if (int status = RemoveEarlierFile(host.path)) return status;
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    const Guarded guarded;
    handle = Syscalls().CreateFileW(host.path.c_str(), GENERIC_WRITE, kShareNoWriters, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus(FileOperation::kCreateTruncate);
    FileIdentity identity;
    int64_t length = 0;
    DWORD attributes = 0;
    if (!DescribeHandle(handle, &identity, &length, &attributes)) {
      const int status = LastErrorStatus(FileOperation::kCreateTruncate);
      Syscalls().CloseHandle(handle);
      Syscalls().DeleteFileW(host.path.c_str());
      return status;
    }
    has_temp_ = true;
    temp_path_ = host.path;
    temp_identity_ = identity;
  }
  const int taken = TakeOpenedFile(reinterpret_cast<HostHandle>(handle),
                                   OpenKind::kExtend, number);
  if (taken != kNoError) {
    // Refused and closed: nothing will fill it.
    const Guarded guarded;
    DeleteIfStill(temp_path_, temp_identity_);
    has_temp_ = false;
  }
  return taken;
}

// The checks right before the move, under the hold: the temporary file
// made durable, and the log's name still the log.
int Win32LogSite::CheckedBeforeTheMove(FileNumber out) {
  if (int status = SyncFile(out)) return status;
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (DescribePath(log_path_, FileOperation::kStat, &identity, &length, &attributes) !=
          kNoError ||
      !(identity == log_identity_))
    return kPermissionDenied;
  return kNoError;
}

// Closes the handles of every number the program has open on the log:
// Windows moves nothing over a file that is open, ours included. The
// temporary file's own handles stay open through the move (they let others
// delete, so it may be renamed). They let nobody else write: a board keeps
// waiting until the late entries are in the new log, so that what it
// writes next comes after them.
std::vector<Detached> Win32LogSite::DetachLogNumbers() {
  std::vector<Detached> detached;
  OpenFiles().ForEachOpen([&](FileNumber number) {
    FileSlot* slot = OpenFiles().Find(number);
    if (slot == nullptr || !(slot->identity == log_identity_)) return;
    Detached gone{number, 0};
    DetachHandle(number, &gone.position);
    detached.push_back(gone);
  });
  return detached;
}

bool Win32LogSite::ReattachAll(const std::vector<Detached>& detached, const std::wstring& path) {
  bool all = true;
  for (const Detached& gone : detached) {
    if (!ReattachHandle(gone.number, path, gone.position)) all = false;
  }
  return all;
}

// A second name for the old log, made while writers are held off: a board
// that gets in between the closing of the hold and the move writes to the
// old log, which this name keeps after the move, so its entries can still
// be copied. Windows moves nothing over a file that is open, and a handle
// is all that could keep the old log without a name. A file already there
// (a killed run's, or planted) is never touched; then, as where the file
// system has no links, the moment stays open. The console's control
// handler removes the name too. False when the name was made but is not
// the held log's (the swap then stops).
bool Win32LogSite::MakeSecondName(HANDLE hold) {
  const std::wstring keep = temp_path_ + L".old";
  bool linked = false;
  {
    const Guarded guarded;
    linked = LinkOpenFile(hold, keep);
    has_keep_ = linked;
    keep_path_ = keep;
  }
  if (!linked) return true;
  // Wine makes the name from the path the handle was opened by, which
  // another program may have given to a file of its own meanwhile.
  FileIdentity named;
  int64_t length = 0;
  DWORD attributes = 0;
  return DescribePath(keep, FileOperation::kStat, &named, &length, &attributes) == kNoError &&
         named == log_identity_;
}

// The second name turned out to be another file's: the log's name no
// longer denotes the log. The second name goes only while it is the file
// now at the log's name, which keeps its first.
void Win32LogSite::UndoSecondName() {
  FileIdentity named;
  FileIdentity now;
  int64_t length = 0;
  DWORD attributes = 0;
  const Guarded guarded;
  if (DescribePath(keep_path_, FileOperation::kStat, &named, &length, &attributes) == kNoError &&
      DescribePath(log_path_, FileOperation::kStat, &now, &length, &attributes) == kNoError &&
      now == named)
    DeleteIfStill(keep_path_, named);
  has_keep_ = false;
}

// Forgets the old log's second name, removing it first.
void Win32LogSite::DropSecondName() {
  const Guarded guarded;
  if (has_keep_) DeleteIfStill(keep_path_, log_identity_);
  has_keep_ = false;
}

// The move of the temporary file over the log. It and the control
// handler's removal exclude each other: a temporary file the handler
// removed is still there while its handles are open, and moved over the
// log it would take the log with it when the process ends. *refused gets
// why it did not happen.
bool Win32LogSite::MoveOverTheLog(DWORD* refused) {
  const Guarded guarded;
  const bool moved = !stopping_ &&
                     Syscalls().MoveFileExW(temp_path_.c_str(), log_path_.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  *refused = moved ? ERROR_SUCCESS : stopping_ ? ERROR_OPERATION_ABORTED : GetLastError();
  if (moved) has_temp_ = false;
  return moved;
}

// One try of the swap, from the hold on. *again is set where a board's
// open refused the move and the numbers on the old log are open again: the
// swap may be tried anew.
int Win32LogSite::TrySwap(FileNumber out, const std::function<void()>& copy_late,
                          int wait_seconds, bool* again) {
  *again = false;
  HANDLE hold = INVALID_HANDLE_VALUE;
  if (int status = HoldWritersOff(wait_seconds, &hold)) return status;
  // Nobody can write the old log now: what reached it is all there is.
  copy_late();
  if (int status = CheckedBeforeTheMove(out)) {
    Syscalls().CloseHandle(hold);
    return status;
  }
  const std::vector<Detached> detached = DetachLogNumbers();
  if (!MakeSecondName(hold)) {
    UndoSecondName();
    Syscalls().CloseHandle(hold);
    ReattachAll(detached, log_path_);
    return kPermissionDenied;
  }
  CloseLogHandle();
  Syscalls().CloseHandle(hold);
  DWORD refused = ERROR_SUCCESS;
  if (MoveOverTheLog(&refused)) {
    if (has_keep_) {
      // The old log through its second name.
      ReattachAll(detached, keep_path_);
      copy_late();
      DropSecondName();
      SyncFile(out);
    }
    return kNoError;
  }
  DropSecondName();
  MapWin32Error(FileOperation::kReplace, refused);  // keeps the reason
  if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION)
    return kPermissionDenied;
  if (!ReattachAll(detached, log_path_)) return kPermissionDenied;
  *again = true;
  return kPermissionDenied;
}

int Win32LogSite::Replace(FileNumber out, FileNumber old_log,
                          const std::function<CopiedPart()>& copy_late_part, int wait_seconds,
                          bool* old_log_held) {
  // Windows refuses the move while anybody has the old log open: nobody
  // writes to it after the swap, so nothing is followed nor held. A writer
  // that holds the log is waited for before the swap instead, within
  // `wait_seconds`.
  *old_log_held = false;
  const std::function<void()> copy_late = [&copy_late_part] { copy_late_part(); };
  if (!has_temp_) return kPermissionDenied;
  // Both go with every other handle of the program on either file below.
  if (OpenFiles().Find(out) == nullptr || OpenFiles().Find(old_log) == nullptr)
    return kBadFileNameOrNumber;
  // A board that waited for the hold opens the log the moment it goes, and
  // then the move is refused: the swap is tried again a few times, each
  // time after what the board wrote meanwhile.
  for (int attempt = 0; attempt < kSwapTries; ++attempt) {
    bool again = false;
    const int status = TrySwap(out, copy_late, wait_seconds, &again);
    if (!again) return status;
  }
  return kPermissionDenied;  // held open by another program: the log stays
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  (void)event;
  RemoveOwnFiles();
  return FALSE;  // then the default: the process ends
}

}  // namespace

void RemoveOwnFiles() {
  const Guarded guarded;
  if (g_live_site != nullptr) g_live_site->RemoveOwnFilesGuarded();
}

void WatchConsoleControl() { Syscalls().SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

}  // namespace win32

int PinLog(std::string_view name, std::unique_ptr<LogSite>* site) {
  site->reset();
  win32::HostName host;
  if (int status = win32::ResolveHostName(name, &host)) return status;
  if (OpenFiles().LowestFree() == 0) return kTooManyFiles;
  // The refusals of an open for reading (a missing file, a directory, a
  // device), before anything is held.
  int refused = kNoError;
  HANDLE probe = win32::OpenExistingAs(host.path, OpenKind::kTextRead, &refused);
  if (probe == INVALID_HANDLE_VALUE) return refused;
  FileNumber probed = 0;
  if (int status = TakeOpenedFile(reinterpret_cast<HostHandle>(probe), OpenKind::kTextRead,
                                  &probed))
    return status;
  CloseFile(probed);

  HANDLE lock = nullptr;
  if (int status = win32::LockDirectory(win32::FullPath(host.path), &lock)) return status;
  auto let_go = [lock](int status) {
    win32::Syscalls().ReleaseMutex(lock);
    win32::Syscalls().CloseHandle(lock);
    return status;
  };
  HANDLE log = win32::Syscalls().CreateFileW(host.path.c_str(), GENERIC_READ, win32::kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return let_go(win32::LastErrorStatus(FileOperation::kOpenTextRead));
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (!win32::DescribeHandle(log, &identity, &length, &attributes)) {
    const int status = win32::LastErrorStatus(FileOperation::kOpenTextRead);
    win32::Syscalls().CloseHandle(log);
    return let_go(status);
  }
  *site = std::make_unique<win32::Win32LogSite>(lock, log, win32::SpelledAsOnDisk(host.path),
                                                identity, std::string(name));
  return kNoError;
}

int CheckNoOtherWriter(FileNumber number) {
  HostHandle handle = 0;
  if (HandleOf(number, &handle) != kNoError) return kBadFileNameOrNumber;
  HANDLE again = win32::Syscalls().ReOpenFile(reinterpret_cast<HANDLE>(handle), GENERIC_READ,
                                              win32::kShareNoWriters, 0);
  if (again == INVALID_HANDLE_VALUE) {
    win32::LastErrorStatus(FileOperation::kOpenTextRead);
    return kPermissionDenied;
  }
  win32::Syscalls().CloseHandle(again);
  return kNoError;
}

}  // namespace velkor::host
