// The log found once and held on Windows: the lock on its directory, the
// temporary file beside it, and the swap.
//
// The steps of a replacement, in order, and why there is never a moment
// without a log nor a file touched that is not the log or ours:
//  1. PinLog takes a named mutex for the log's directory (a second run in
//     it waits there; a mutex leaves no file behind and goes with the
//     process), then opens the log, sharing everything so that the board
//     goes on writing. Its identity (volume and file index) is the log
//     from then on; every later open of its name must meet that file.
//  2. CreateTempFile makes the temporary file with CREATE_NEW: never an
//     existing file, never through a link.
//  3. AdoptLogOwnerAndMode gives the temporary file, through the handles
//     held, the log's access list as it stands (and its owner and group
//     where this process may set them) and its hidden, system and archive
//     attributes, so that a trim never widens or narrows who may read or
//     write the log. A list that cannot be given refuses the trim.
//  4. CheckLogHasNoOtherWriter opens the log without letting others write:
//     Windows refuses that with a sharing violation while any other
//     program holds it open for writing, so such a log is kept.
//  5. ReplaceLogBy holds writers off the same way (a board that opens,
//     appends and closes then waits for its next try), copies what reached
//     the log since, makes the temporary file durable, checks that the
//     log's name still denotes the pinned log, closes the program's own
//     handles of the log and moves the temporary file over it with
//     MoveFileExW(REPLACE_EXISTING | WRITE_THROUGH): one step, after which
//     the name denotes the new log; before it, the old one. Windows refuses
//     the move while any program has the old log open, and then the old
//     log stays as it is: the program's handles are opened again and the
//     swap is tried anew from the hold, a few times, before the log is
//     kept. Between the closing of the hold and the move (a few calls) a
//     writer could get in: one that is still open makes the move fail, and
//     what one appends and closes in that moment reaches the old log, which
//     a hard link made to the held file under the hold (and refused where it
//     turns out to be another file's) keeps after the move, so that it is
//     copied too. The temporary file's own handles stay open through the
//     move and let nobody else write, so no board writes the new log before
//     those entries are in it: every entry stays in the order written.
#include "platform/log_site.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/win32/error_map_win32.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/names_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {
namespace {

struct Pin {
  HANDLE lock = nullptr;  // the directory's mutex, owned
  HANDLE log = INVALID_HANDLE_VALUE;
  PinnedFile log_file;
  std::string log_names[2];
  bool has_temp = false;
  PinnedFile temp;
  std::string temp_name;
  // The old log's second name while the swap needs it (under TempGuard).
  bool has_keep = false;
  std::wstring keep_path;
  // The console's control handler has removed the program's own files (set
  // under TempGuard): the process is ending, and the temporary file, which
  // goes when its last handle closes, must not become the log.
  bool stopping = false;
};

Pin& ThePin() {
  static Pin pin;
  return pin;
}

// What the console's control handler needs to remove the temporary file.
CRITICAL_SECTION* TempGuard() {
  static CRITICAL_SECTION guard;
  static const bool ready = [] {
    InitializeCriticalSection(&guard);
    return true;
  }();
  (void)ready;
  return &guard;
}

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
// where Windows allows it, else in this session.
int LockDirectory(const std::wstring& full_path) {
  Pin& pin = ThePin();
  if (pin.lock != nullptr) return kNoError;
  const std::wstring name = DirectoryLockName(full_path);
  HANDLE mutex = Syscalls().CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  if (mutex == nullptr)
    mutex = Syscalls().CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (mutex == nullptr) return kPermissionDenied;
  const DWORD waited = Syscalls().WaitForSingleObject(mutex, INFINITE);
  // An abandoned mutex: a run that ended without letting go; ours now.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    Syscalls().CloseHandle(mutex);
    return kPermissionDenied;
  }
  pin.lock = mutex;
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

void CloseLogHandle() {
  Pin& pin = ThePin();
  if (pin.log != INVALID_HANDLE_VALUE) Syscalls().CloseHandle(pin.log);
  pin.log = INVALID_HANDLE_VALUE;
}

// How long a board's own open of the log (open, append, close) may keep
// the program from holding writers off before the log counts as held open.
constexpr int kHoldTries = 100;
constexpr DWORD kHoldRetryMs = 10;

}  // namespace

/// Swaps tried before a log that other programs keep opening is left as it
/// is.
constexpr int kSwapTries = 10;

namespace {

// Opens the pinned log denying other writers: refused with a sharing
// violation while another program may write it, tried again for about a
// second. *hold gets the handle.
int HoldWritersOff(HANDLE* hold) {
  const Pin& pin = ThePin();
  for (int attempt = 0; attempt < kHoldTries; ++attempt) {
    if (attempt > 0) Syscalls().Sleep(kHoldRetryMs);
    *hold = Syscalls().CreateFileW(pin.log_file.path.c_str(), GENERIC_READ,
                                   kShareNoWriters, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*hold != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
      break;
  }
  if (*hold == INVALID_HANDLE_VALUE) {
    LastErrorStatus(FileOperation::kOpenTextRead);  // keeps the reason
    return kPermissionDenied;
  }
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (!DescribeHandle(*hold, &identity, &length, &attributes) ||
      !(identity == pin.log_file.identity)) {
    Syscalls().CloseHandle(*hold);
    *hold = INVALID_HANDLE_VALUE;
    return kPermissionDenied;  // another file under the log's name
  }
  return kNoError;
}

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

// Forgets the old log's second name, removing it first.
void DropKeep() {
  EnterCriticalSection(TempGuard());
  Pin& pin = ThePin();
  if (pin.has_keep) DeleteIfStill(pin.keep_path, pin.log_file.identity);
  pin.has_keep = false;
  LeaveCriticalSection(TempGuard());
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  (void)event;
  RemoveOwnFiles();
  return FALSE;  // then the default: the process ends
}

}  // namespace

const PinnedFile* FindPinned(std::string_view name) {
  const Pin& pin = ThePin();
  if (!pin.log_file.path.empty() &&
      (name == pin.log_names[0] || name == pin.log_names[1]))
    return &pin.log_file;
  if (pin.has_temp && name == pin.temp_name) return &pin.temp;
  return nullptr;
}

void RemoveOwnFiles() {
  EnterCriticalSection(TempGuard());
  Pin& pin = ThePin();
  pin.stopping = true;
  if (pin.has_temp) DeleteIfStill(pin.temp.path, pin.temp.identity);
  if (pin.has_keep) DeleteIfStill(pin.keep_path, pin.log_file.identity);
  LeaveCriticalSection(TempGuard());
}

void UnpinTemp() {
  EnterCriticalSection(TempGuard());
  ThePin().has_temp = false;
  LeaveCriticalSection(TempGuard());
}

void UnpinAll() {
  Pin& pin = ThePin();
  CloseLogHandle();
  if (pin.lock != nullptr) {
    Syscalls().ReleaseMutex(pin.lock);
    Syscalls().CloseHandle(pin.lock);
  }
  UnpinTemp();
  pin = Pin();
}

void WatchConsoleControl() {
  Syscalls().SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

}  // namespace win32

int PinLog(std::string_view name, std::string* real_name) {
  win32::Pin& pin = win32::ThePin();
  win32::HostName host;
  if (int status = win32::ResolveHostName(name, win32::NameUse::kOpen, &host))
    return status;
  if (OpenFiles().LowestFree() == 0) return kTooManyFiles;
  // The same refusals as the existence check, before anything is held.
  FileNumber probe = 0;
  if (int status = OpenForTextRead(name, &probe)) return status;
  CloseFile(probe);

  const std::wstring full = win32::FullPath(host.path);
  if (int status = win32::LockDirectory(full)) return status;
  HANDLE log = win32::Syscalls().CreateFileW(host.path.c_str(), GENERIC_READ,
                                             win32::kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return win32::LastErrorStatus(FileOperation::kOpenTextRead);
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (!win32::DescribeHandle(log, &identity, &length, &attributes)) {
    const int status = win32::LastErrorStatus(FileOperation::kOpenTextRead);
    win32::Syscalls().CloseHandle(log);
    return status;
  }
  win32::CloseLogHandle();
  pin.log = log;
  pin.log_file.path = win32::SpelledAsOnDisk(host.path);
  pin.log_file.identity = identity;
  pin.log_names[0] = std::string(name);
  pin.log_names[1] = std::string(name);
  *real_name = std::string(name);
  return kNoError;
}

int CreateTempFile(std::string_view temp_name, FileNumber* number) {
  win32::Pin& pin = win32::ThePin();
  const FileNumber free_number = OpenFiles().LowestFree();
  *number = free_number;
  if (pin.lock == nullptr) return kPermissionDenied;
  win32::HostName host;
  if (int status = win32::ResolveHostName(temp_name, win32::NameUse::kOpen, &host))
    return status;
  if (free_number == 0) return kTooManyFiles;

  // An earlier file of the name: removed where it may be, else refused and
  // left as it is. Checked and removed through one handle of it, so that a
  // file put under the name meanwhile is never the one removed.
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (win32::DescribePath(host.path, FileOperation::kStat, &identity, &length,
                          &attributes) == kNoError) {
    HANDLE earlier = win32::OpenForDelete(host.path);
    if (earlier == nullptr) return win32::LastErrorStatus(FileOperation::kOpenWriteTruncate);
    int status = kNoError;
    if (!win32::DescribeHandle(earlier, &identity, &length, &attributes)) {
      status = win32::LastErrorStatus(FileOperation::kOpenWriteTruncate);
    } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_READONLY)) != 0 ||
               identity == pin.log_file.identity || win32::HeldOpenByProgram(identity)) {
      status = kPathFileAccessError;
    } else if (!win32::DeleteOpenFile(earlier)) {
      status = win32::LastErrorStatus(FileOperation::kOpenWriteTruncate);
    }
    win32::Syscalls().CloseHandle(earlier);
    if (status != kNoError) return status;
  }
  EnterCriticalSection(win32::TempGuard());
  HANDLE handle = win32::Syscalls().CreateFileW(
      host.path.c_str(), GENERIC_WRITE, win32::kShareNoWriters, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int status = win32::LastErrorStatus(FileOperation::kCreateTruncate);
    LeaveCriticalSection(win32::TempGuard());
    return status;
  }
  if (!win32::DescribeHandle(handle, &identity, &length, &attributes)) {
    const int status = win32::LastErrorStatus(FileOperation::kCreateTruncate);
    win32::Syscalls().CloseHandle(handle);
    win32::Syscalls().DeleteFileW(host.path.c_str());
    LeaveCriticalSection(win32::TempGuard());
    return status;
  }
  pin.has_temp = true;
  pin.temp.path = host.path;
  pin.temp.identity = identity;
  pin.temp.is_temp = true;
  pin.temp_name = std::string(temp_name);
  LeaveCriticalSection(win32::TempGuard());

  FileSlot slot;
  slot.handle = reinterpret_cast<intptr_t>(handle);
  slot.kind = OpenKind::kExtend;
  slot.identity = identity;
  OpenFiles().Take(free_number, std::move(slot));
  return kNoError;
}

int RemoveTempFile() {
  const win32::Pin& pin = win32::ThePin();
  if (!pin.has_temp) return kFileNotFound;
  // The delete of a pinned name: through a handle of that very file, only
  // while it is still the file made here.
  const std::string temp_name = pin.temp_name;
  return DeleteFiles(temp_name);
}

int CheckLogHasNoOtherWriter() {
  HANDLE hold = INVALID_HANDLE_VALUE;
  if (int status = win32::HoldWritersOff(&hold)) return status;
  win32::Syscalls().CloseHandle(hold);
  return kNoError;
}

int CheckNoOtherWriter(FileNumber number) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  HANDLE again = win32::Syscalls().ReOpenFile(win32::HandleOf(*slot), GENERIC_READ,
                                              win32::kShareNoWriters, 0);
  if (again == INVALID_HANDLE_VALUE) {
    win32::LastErrorStatus(FileOperation::kOpenTextRead);
    return kPermissionDenied;
  }
  win32::Syscalls().CloseHandle(again);
  return kNoError;
}

int AdoptLogOwnerAndMode(FileNumber number) {
  const win32::Pin& pin = win32::ThePin();
  const FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr || pin.log == INVALID_HANDLE_VALUE) return kBadFileNameOrNumber;
  const HANDLE out = win32::HandleOf(*slot);
  if (int status = win32::AdoptLogAttributes(pin.log, out)) return status;
  return win32::CopyLogSecurity(pin.log, out);
}

int ReplaceLogBy(FileNumber out, FileNumber old_log,
                 const std::function<void()>& copy_late) {
  win32::Pin& pin = win32::ThePin();
  if (!pin.has_temp || pin.log_file.path.empty()) return kPermissionDenied;
  // Both go with every other handle of the program on either file below.
  if (OpenFiles().Find(out) == nullptr || OpenFiles().Find(old_log) == nullptr)
    return kBadFileNameOrNumber;
  // A board that waited for the hold opens the log the moment it goes, and
  // then the move is refused: the swap is tried again a few times, each
  // time after what the board wrote meanwhile.
  for (int attempt = 0; attempt < win32::kSwapTries; ++attempt) {
    HANDLE hold = INVALID_HANDLE_VALUE;
    if (int status = win32::HoldWritersOff(&hold)) return status;
    // Nobody can write the old log now: what reached it is all there is.
    copy_late();
    int status = SyncFile(out);
    if (status == kNoError) {
      FileIdentity identity;
      int64_t length = 0;
      if (IdentifyFile(pin.log_names[0], &identity, &length) != kNoError ||
          !(identity == pin.log_file.identity))
        status = kPermissionDenied;
    }
    if (status != kNoError) {
      win32::Syscalls().CloseHandle(hold);
      return status;
    }
    // Windows moves nothing over a file that is open, ours included; the
    // temporary file's own handles stay open through the move (they let
    // others delete, so it may be renamed). They let nobody else write:
    // a board keeps waiting until the late entries below are in the new
    // log, so that what it writes next comes after them.
    struct Detached {
      FileNumber number;
      int64_t position;
    };
    std::vector<Detached> detached;
    OpenFiles().ForEachOpen([&](FileNumber number) {
      FileSlot* slot = OpenFiles().Find(number);
      if (slot == nullptr || !(slot->identity == pin.log_file.identity)) return;
      Detached gone{number, 0};
      win32::DetachHandle(number, &gone.position);
      detached.push_back(gone);
    });
    // A second name for the old log, made while writers are held off: a
    // board that gets in between the closing of the hold and the move
    // writes to the old log, which this name keeps after the move, so its
    // entries can still be copied. Windows moves nothing over a file that
    // is open, and a handle is all that could keep the old log without a
    // name. A file already there (a killed run's, or planted) is never
    // touched; then, as where the file system has no links, the moment
    // stays open. The console's control handler removes the name too.
    const std::wstring keep = pin.temp.path + L".old";
    EnterCriticalSection(win32::TempGuard());
    const bool linked = win32::LinkOpenFile(hold, keep);
    pin.has_keep = linked;
    pin.keep_path = keep;
    LeaveCriticalSection(win32::TempGuard());
    // The second name must be the held log's. Where it is not (wine makes
    // it from the name the handle was opened by, which another program may
    // have given to a file of its own meanwhile), the log's name no longer
    // denotes the log: the swap stops there, and the second name goes only
    // while it is that other file's, which keeps its first.
    FileIdentity named;
    int64_t named_length = 0;
    DWORD named_attributes = 0;
    if (linked && (win32::DescribePath(keep, FileOperation::kStat, &named, &named_length,
                                       &named_attributes) != kNoError ||
                   !(named == pin.log_file.identity))) {
      FileIdentity now;
      EnterCriticalSection(win32::TempGuard());
      if (win32::DescribePath(pin.log_file.path, FileOperation::kStat, &now, &named_length,
                              &named_attributes) == kNoError &&
          now == named)
        win32::DeleteIfStill(keep, named);
      pin.has_keep = false;
      LeaveCriticalSection(win32::TempGuard());
      win32::Syscalls().CloseHandle(hold);
      for (const Detached& gone : detached)
        win32::ReattachHandle(gone.number, pin.log_file.path, gone.position);
      return kPermissionDenied;
    }
    win32::CloseLogHandle();
    win32::Syscalls().CloseHandle(hold);
    // The move and the control handler's removal exclude each other: a
    // temporary file the handler removed is still there while its handles
    // are open, and moved over the log it would take the log with it when
    // the process ends.
    EnterCriticalSection(win32::TempGuard());
    const bool moved =
        !pin.stopping &&
        win32::Syscalls().MoveFileExW(pin.temp.path.c_str(), pin.log_file.path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD refused = moved ? ERROR_SUCCESS : pin.stopping ? ERROR_OPERATION_ABORTED
                                                               : GetLastError();
    if (moved) pin.has_temp = false;
    LeaveCriticalSection(win32::TempGuard());
    if (moved) {
      if (linked) {
        // The old log through its second name.
        for (const Detached& gone : detached)
          win32::ReattachHandle(gone.number, keep, gone.position);
        copy_late();
        win32::DropKeep();
        SyncFile(out);
      }
      return kNoError;
    }
    win32::DropKeep();
    win32::MapWin32Error(FileOperation::kReplace, refused);  // keeps the reason
    if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION)
      return kPermissionDenied;
    for (const Detached& gone : detached) {
      if (!win32::ReattachHandle(gone.number, pin.log_file.path, gone.position))
        return kPermissionDenied;
    }
  }
  return kPermissionDenied;  // held open by another program: the log stays
}

}  // namespace velkor::host
