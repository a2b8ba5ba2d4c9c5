// The log found once and held on POSIX: the walk to it, the turn that runs
// in its directory take, the temporary file beside it, and the swap.
//
// The steps of a replacement, in order, and why there is never a moment
// without a log nor a file touched that is not the log or ours:
//  1. PinLog walks to the log one component at a time, opening each
//     directory without following links and reading each link itself
//     (owner checked) before it follows it. It takes the directory's turn
//     (an abstract local socket, which leaves no file behind and which only
//     a run that may trim the log is waited for) and only then opens the
//     log, so that a second run waits and then sees the log as the first
//     one left it. The descriptor opened here is the log from then on, and
//     the site it returns holds it with the directory and the turn.
//  2. CreateTemp makes the temporary file with O_CREAT|O_EXCL|O_NOFOLLOW,
//     mode 0600, relative to the held directory: never an existing file,
//     never through a link, open to nobody else. Every later open of the
//     log or of the temporary file (OpenLog, OpenTemp) is an entry of that
//     directory opened with O_NOFOLLOW that must still be the file found
//     or made.
//  3. AdoptOwnerAndMode gives it the log's owner, group and permission
//     bits from the log's descriptor (owner first, mode after, never set-id
//     bits), then its ACL, extended attributes and inode flags, or refuses
//     where they cannot be kept.
//  4. Replace syncs it, checks that the log's name still denotes the log,
//     takes a write lease on it (opens of the new log then wait), records
//     on the old log how much of it the new one holds, renames it to the
//     log's name and ".held" (never over a file there) and exchanges that
//     with the log in one step (renameat2 with RENAME_EXCHANGE): the
//     directory then holds either the old log or the new one at the log's
//     name, never neither, and the old log comes out at the held name.
//     What came out must be the log that was counted; anything else is
//     exchanged back and the run refuses. A file system that cannot
//     exchange gets a second name of the log at the held name and a rename
//     over the log right after the check.
//  5. It follows the old log (held_log_posix.h): what writers that still
//     had it open put there is copied until none has it open, the waiting
//     opens are let in, the held name goes, and the new log and the
//     directory are synced. A writer that outlasts the bound leaves the old
//     log at the held name for a later run, which OpenHeld finds.
// Nothing is ever removed by its path: the one file a run removes is its own
// temporary file (or the old log it has just exchanged for it, or one an
// earlier run left at the held name), through the held directory and only
// while the name still denotes that very file.
#include "platform/log_site.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"
#include "platform/posix/file_attributes_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/held_log_posix.h"
#include "platform/posix/log_site_posix.h"
#include "platform/open_files.h"
#include "platform/posix/names_posix.h"
#include "platform/posix/syscalls.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace velkor::host {
namespace posix {
namespace {

// Links followed on the way to the log before the name counts as a loop,
// as the kernel's own limit.
constexpr int kMaxLinks = 40;

// What the signal handler needs, in storage it may read at any moment.
volatile sig_atomic_t g_temp_live = 0;
int g_temp_dir_fd = -1;
char g_temp_entry[NAME_MAX + 1];
dev_t g_temp_device = 0;
ino_t g_temp_inode = 0;

void CloseIfOpen(int* fd) {
  if (*fd >= 0) sys::Close(*fd);
  *fd = -1;
}

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A sticky directory that everybody may write, such as /tmp.
bool IsSharedSticky(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The kernel's own rule for such directories: a link there is followed only
// when it belongs to the running user or to the directory's owner, so that
// nobody can plant a link that makes another user's run open their file.
bool MayFollow(const struct stat& dir, const struct stat& link) {
  if (!IsSharedSticky(dir)) return true;
  return link.st_uid == sys::GetEuid() || link.st_uid == dir.st_uid;
}

// Replaces *fd by `next`.
void MoveTo(int* fd, int next) {
  CloseIfOpen(fd);
  *fd = next;
}

// Reads the link `entry` of the walk's directory, through a descriptor of
// the link itself, so that the link whose owner was checked is the one
// that is read. Returns 0 with *target set, 53 where the link may not be
// followed, 1 when the entry is no longer a link (look again).
int ReadCheckedLink(const Walk& walk, const std::string& entry,
                    std::string* target) {
  const int link_fd =
      sys::OpenAt(walk.dir_fd, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link_fd < 0) {
    if (errno == ENOENT) return kFileNotFound;
    return ErrnoStatus(FileOperation::kOpenTextRead);
  }
  struct stat link;
  struct stat dir;
  int status = kNoError;
  if (sys::FStat(link_fd, &link) != 0 || sys::FStat(walk.dir_fd, &dir) != 0) {
    status = ErrnoStatus(FileOperation::kOpenTextRead);
  } else if (!S_ISLNK(link.st_mode)) {
    status = 1;
  } else if (!MayFollow(dir, link)) {
    status = kFileNotFound;
  } else {
    char buffer[PATH_MAX];
    const ssize_t length = sys::ReadLinkAt(link_fd, "", buffer, sizeof buffer);
    if (length < 0) {
      status = ErrnoStatus(FileOperation::kOpenTextRead);
    } else if (static_cast<size_t>(length) >= sizeof buffer) {
      status = kBadFileName;
    } else {
      target->assign(buffer, static_cast<size_t>(length));
    }
  }
  sys::Close(link_fd);
  return status;
}

// The directory that the walk ends in, opened for reading (so that it can
// be synced after the swap); -1 where it may be searched but not read.
int OpenDirectory(int walk_fd) {
  return sys::OpenAt(walk_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// How long a run waits at most for another run's turn in its directory.
int g_turn_wait_ms = kTurnWaitMs;
// A name that is bound but not listened on for this long is nobody's turn
// (a run listens right after it binds).
constexpr int kUnheldLooks = 50;
constexpr int kUnheldPauseUs = 2000;

}  // namespace

socklen_t TurnAddress(const struct stat& dir, struct sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The leading NUL of sun_path puts the name in the abstract namespace.
  const int length =
      snprintf(address->sun_path + 1, sizeof address->sun_path - 1,
               "velkor-turn/%llx/%llx", static_cast<unsigned long long>(dir.st_dev),
               static_cast<unsigned long long>(dir.st_ino));
  return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 +
                                static_cast<size_t>(length));
}

void SetTurnWait(int milliseconds) { g_turn_wait_ms = milliseconds; }

namespace {

enum class Holder {
  kNobody,   // let go meanwhile, or bound and not yet listened on
  kTrimmer,  // the superuser or the log's owner: a run that may trim it
  kOther,    // anyone else, or a holder that cannot be asked
};

// Who holds the turn at `address`. For a trimmer, *watch gets a connection
// to it, which hangs up when it lets go.
Holder AskHolder(const struct sockaddr_un& address, socklen_t length,
                 uid_t log_owner, int* watch) {
  const int fd =
      sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Holder::kOther;
  if (sys::Connect(fd, reinterpret_cast<const struct sockaddr*>(&address),
                   length) != 0) {
    const int error = errno;
    sys::Close(fd);
    // A full queue (EAGAIN) is no run's: a run never lets it fill.
    return error == ECONNREFUSED ? Holder::kNobody : Holder::kOther;
  }
  // The credentials the holder listened with, as the kernel recorded them.
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (sys::GetSockOpt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      size != sizeof peer || (peer.uid != 0 && peer.uid != log_owner)) {
    sys::Close(fd);
    return Holder::kOther;
  }
  *watch = fd;
  return Holder::kTrimmer;
}

int64_t MonotonicMs() {
  struct timespec now {};
  sys::ClockGetTime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}


}  // namespace

Turn TakeTurn(const struct stat& dir, uid_t log_owner, int* turn_fd) {
  *turn_fd = -1;
  struct sockaddr_un address;
  const socklen_t length = TurnAddress(dir, &address);
  const int64_t start = MonotonicMs();
  int unheld_looks = 0;
  for (;;) {
    const int fd = sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Turn::kPassedOver;  // no local sockets here
    if (sys::Bind(fd, reinterpret_cast<const struct sockaddr*>(&address),
                  length) == 0) {
      if (sys::Listen(fd, SOMAXCONN) == 0) {
        *turn_fd = fd;
        return Turn::kHad;
      }
      sys::Close(fd);
      return Turn::kPassedOver;
    }
    const int error = errno;
    sys::Close(fd);
    if (error != EADDRINUSE) return Turn::kPassedOver;
    int watch = -1;
    const Holder holder = AskHolder(address, length, log_owner, &watch);
    if (holder == Holder::kOther) return Turn::kPassedOver;
    const int64_t left = g_turn_wait_ms - (MonotonicMs() - start);
    if (left <= 0) {
      CloseIfOpen(&watch);
      return Turn::kBusy;
    }
    if (holder == Holder::kNobody) {
      if (++unheld_looks > kUnheldLooks) return Turn::kPassedOver;
      PauseUs(kUnheldPauseUs);
      continue;
    }
    unheld_looks = 0;
    // Wakes when the holder lets go (the connection hangs up) or the wait
    // is over. One connection for each holder: what a holder never accepts
    // stays queued at it, so looking again and again would fill its queue.
    struct pollfd hang_up = {watch, POLLIN, 0};
    sys::Poll(&hang_up, 1, static_cast<int>(left));
    sys::Close(watch);
  }
}

namespace {

struct FoundLog {
  int dir_fd = -1;
  int turn_fd = -1;
  bool turn_busy = false;
  int log_fd = -1;
  FileIdentity identity;
  std::string entry;
  std::string real_name;  // empty when no link was followed
};

}  // namespace

int StartWalk(const std::string& path, Walk* walk) {
  walk->absolute = !path.empty() && path.front() == '/';
  walk->dir_fd = sys::Open(walk->absolute ? "/" : ".",
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (walk->dir_fd < 0) return ErrnoStatus(FileOperation::kOpenTextRead);
  walk->rest = Components(path);
  if (walk->rest.empty()) return kPathFileAccessError;  // "/" or "." itself
  return kNoError;
}

namespace {

// The walk's step to the directory above the one it is in.
int StepUp(Walk& walk) {
  const int up = sys::OpenAt(walk.dir_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return ErrnoStatus(FileOperation::kOpenTextRead);
  MoveTo(&walk.dir_fd, up);
  if (!walk.real.empty() && walk.real.back() != "..") {
    walk.real.pop_back();
  } else if (!walk.absolute) {
    walk.real.push_back("..");
  }
  return kNoError;
}

// Puts the target of the link `part` (the walk's next component) in its
// place among the components ahead, from the root for an absolute one.
// Returns 1 when the entry is no longer a link (look again).
int FollowLink(Walk& walk, const std::string& part) {
  std::string target;
  const int read = ReadCheckedLink(walk, part, &target);
  if (read != kNoError) return read;
  walk.followed_link = true;
  walk.rest.pop_front();
  std::deque<std::string> spliced = Components(target);
  walk.rest.insert(walk.rest.begin(), spliced.begin(), spliced.end());
  if (!target.empty() && target.front() == '/') {
    const int root = sys::Open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return ErrnoStatus(FileOperation::kOpenTextRead);
    MoveTo(&walk.dir_fd, root);
    walk.absolute = true;
    walk.real.clear();
  }
  return kNoError;
}

}  // namespace

int WalkToLastEntry(Walk& walk, struct stat* info, bool* missing) {
  *missing = false;
  while (!walk.rest.empty()) {
    const std::string part = walk.rest.front();
    const bool last = walk.rest.size() == 1;
    if (++walk.looks > 4 * kMaxLinks + 4096)
      return kBadFileName;  // an entry that keeps changing under the walk
    if (part == ".") {
      walk.rest.pop_front();
      if (last) return kPathFileAccessError;
      continue;
    }
    if (part == "..") {
      if (int status = StepUp(walk)) return status;
      walk.rest.pop_front();
      if (last) return kPathFileAccessError;
      continue;
    }
    if (sys::FStatAt(walk.dir_fd, part.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ErrnoStatus(FileOperation::kOpenTextRead);
      if (!last) return kPathNotFound;
      *missing = true;
      return kNoError;
    }
    if (S_ISLNK(info->st_mode)) {
      if (++walk.links > kMaxLinks) return kBadFileName;
      const int followed = FollowLink(walk, part);
      if (followed == 1) continue;  // replaced meanwhile: look again
      if (followed != kNoError) return followed;
      if (walk.rest.empty()) return kPathFileAccessError;  // a link to "/"
      continue;
    }
    if (last) return kNoError;
    const int next = sys::OpenAt(walk.dir_fd, part.c_str(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ELOOP) continue;  // became a link: look again
      return errno == ENOTDIR || errno == ENOENT
                 ? static_cast<int>(kPathNotFound)
                 : ErrnoStatus(FileOperation::kOpenTextRead);
    }
    MoveTo(&walk.dir_fd, next);
    walk.real.push_back(part);
    walk.rest.pop_front();
  }
  return kPathFileAccessError;
}

namespace {

// Holds off the signals whose handler removes the temporary file while the
// names are exchanged, so that a run never ends between an exchange and
// its check or its undoing (a pending signal is handled right after).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
    held_ = sys::SigProcMask(SIG_BLOCK, &set, &old_) == 0;
  }
  ~SignalsHeld() {
    if (held_) sys::SigProcMask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
  bool held_ = false;
};

// The last component of a program name (after its last `\` or `/`).
std::string_view LastComponent(std::string_view name) {
  const size_t separator = name.find_last_of("\\/");
  return separator == std::string_view::npos ? name
                                             : name.substr(separator + 1);
}

// The refusal when the log's name no longer denotes the log that was
// counted: renamed away, removed, or another file put in its place.
int LogMoved() { return FailWithReason(kPermissionDenied, kLogMovedReason); }

// The directory's turn for a run on a log owned by `owner`.
Turn TakeDirectorysTurn(int dir_fd, uid_t owner, int* turn_fd) {
  *turn_fd = -1;
  struct stat dir_info;
  if (sys::FStat(dir_fd, &dir_info) != 0) return Turn::kPassedOver;
  return TakeTurn(dir_info, owner, turn_fd);
}

// The absolute host path of the entry `part` that a walk which followed a
// link ended at.
std::string RealPathOf(const Walk& walk, const std::string& part) {
  std::string real;
  if (!walk.absolute) {
    char cwd[PATH_MAX];
    if (sys::GetCwd(cwd, sizeof cwd) != nullptr) real = cwd;
  }
  for (const std::string& component : walk.real) real += "/" + component;
  return real + "/" + part;
}

// The last step of the walk to the log: the entry `part` (a regular file,
// described by `info`) of the directory the walk is in. The directory's
// turn comes first, then the open of the log, so that a run that waited
// opens the log as the run before it left it. Returns 1 when the entry
// became a link meanwhile (look again).
int OpenFoundLog(Walk& walk, const std::string& part, const struct stat& info,
                 FoundLog* found) {
  int dir_fd = OpenDirectory(walk.dir_fd);
  const int base = dir_fd >= 0 ? dir_fd : walk.dir_fd;
  int turn_fd = -1;
  const Turn turn = TakeDirectorysTurn(base, info.st_uid, &turn_fd);
  const int log_fd =
      sys::OpenAt(base, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (log_fd < 0) {
    const int error = errno;
    CloseIfOpen(&dir_fd);
    CloseIfOpen(&turn_fd);
    if (error == ELOOP) return 1;
    return error == ENOENT ? static_cast<int>(kFileNotFound)
                           : MapErrno(FileOperation::kOpenTextRead, error);
  }
  struct stat opened;
  if (sys::FStat(log_fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    sys::Close(log_fd);
    CloseIfOpen(&dir_fd);
    CloseIfOpen(&turn_fd);
    return kPathFileAccessError;
  }
  if (dir_fd < 0) {
    // A directory that may be searched but not read: keep the walk's
    // descriptor.
    dir_fd = walk.dir_fd;
    walk.dir_fd = -1;
  }
  found->dir_fd = dir_fd;
  found->turn_fd = turn_fd;
  found->turn_busy = turn == Turn::kBusy;
  found->log_fd = log_fd;
  found->identity = IdentityOf(opened);
  found->entry = part;
  if (walk.followed_link) found->real_name = RealPathOf(walk, part);
  return kNoError;
}

// Walks `path` (a host path) to a regular file and opens it there.
int WalkToLog(const std::string& path, FoundLog* found) {
  Walk walk;
  int status = StartWalk(path, &walk);
  while (status == kNoError) {
    struct stat info;
    bool missing = false;
    status = WalkToLastEntry(walk, &info, &missing);
    if (status != kNoError) break;
    if (missing) {
      status = kFileNotFound;
      break;
    }
    if (!S_ISREG(info.st_mode)) {
      status = kPathFileAccessError;
      break;
    }
    status = OpenFoundLog(walk, walk.rest.front(), info, found);
    if (status != 1) break;
    status = kNoError;  // became a link: look again
  }
  CloseIfOpen(&walk.dir_fd);
  return status;
}

// The descriptor and identity of the open number `number`; false when it
// is not open.
bool DescriptorAndIdentity(FileNumber number, int* fd, FileIdentity* identity) {
  HostHandle handle = -1;
  int64_t length = 0;
  if (HandleOf(number, &handle) != kNoError ||
      IdentifyOpenFile(number, identity, &length) != kNoError)
    return false;
  *fd = static_cast<int>(handle);
  return true;
}

// The site of one log on POSIX: the held directory and the entries in it.
class PosixLogSite;

// The site that a signal or LiveSiteLogDescriptor reaches, nullptr when none.
PosixLogSite* g_live_site = nullptr;

class PosixLogSite final : public LogSite {
 public:
  PosixLogSite(const FoundLog& found, std::string real_name)
      : dir_fd_(found.dir_fd),
        turn_fd_(found.turn_fd),
        turn_busy_(found.turn_busy),
        log_fd_(found.log_fd),
        log_entry_(found.entry),
        log_identity_(found.identity),
        real_name_(std::move(real_name)) {
    g_live_site = this;
  }

  ~PosixLogSite() override {
    ForgetTemp();
    CloseIfOpen(&log_fd_);
    CloseIfOpen(&dir_fd_);
    CloseIfOpen(&turn_fd_);  // and with it the turn
    if (g_live_site == this) g_live_site = nullptr;
  }

  PosixLogSite(const PosixLogSite&) = delete;
  PosixLogSite& operator=(const PosixLogSite&) = delete;

  const std::string& RealName() const override { return real_name_; }

  int OpenLog(OpenKind kind, FileNumber* number) override {
    return OpenEntry(log_entry_, log_identity_, kind, number);
  }

  int IdentifyLogEntry(FileIdentity* identity, int64_t* length) override {
    struct stat info;
    if (sys::FStatAt(dir_fd_, log_entry_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return ErrnoStatus(FileOperation::kStat);
    *identity = IdentityOf(info);
    *length = info.st_size;
    return kNoError;
  }

  int CheckReplaceable() override {
    struct stat info;
    if (sys::FStatAt(dir_fd_, log_entry_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ErrnoStatus(FileOperation::kDelete);
      return FailWithReason(kFileNotFound, kLogMovedReason);
    }
    // Something else in its place is not the log.
    if (!S_ISREG(info.st_mode) || !(IdentityOf(info) == log_identity_))
      return FailWithReason(kFileNotFound, kLogMovedReason);
    if (HeldOpenByProgram(log_identity_)) return kFileAlreadyOpen;
    return CheckWritable(dir_fd_, log_entry_, info);
  }

  // A writer on the log would go on writing to the old log after the swap,
  // most likely for longer than it is followed there: refused at once,
  // whatever the wait.
  int CheckNoOtherWriter(int /*wait_seconds*/) override {
    return CheckNoOtherWriterOn(log_fd_, log_identity_);
  }

  int CreateTemp(std::string_view temp_name, FileNumber* number) override;

  int OpenTemp(OpenKind kind, FileNumber* number) override {
    *number = 0;
    if (!has_temp_) return kBadFileNameOrNumber;
    return OpenEntry(temp_entry_, temp_identity_, kind, number);
  }

  int RemoveTemp() override {
    if (!has_temp_) return kFileNotFound;
    struct stat info;
    if (sys::FStatAt(dir_fd_, temp_entry_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ErrnoStatus(FileOperation::kDelete);
      ForgetTemp();
      return kFileNotFound;
    }
    if (!(IdentityOf(info) == temp_identity_)) {
      // Someone else's file under the name now: never ours to remove, nor
      // is the name ours to use any more.
      ForgetTemp();
      return kFileNotFound;
    }
    if (sys::UnlinkAt(dir_fd_, temp_entry_.c_str(), 0) != 0)
      return ErrnoStatus(FileOperation::kDelete);
    ForgetTemp();
    return kNoError;
  }

  int AdoptOwnerAndMode(FileNumber number) override;

  int Replace(FileNumber out, FileNumber old_log, const std::function<CopiedPart()>& copy_late,
              int wait_seconds, bool* old_log_held) override;

  int OpenHeld(FileNumber* number, CopiedPart* copied) override {
    return OpenHeldFile(SiteOfHeld{dir_fd_, log_entry_, log_identity_, log_fd_}, &held_, number,
                        copied);
  }

  int RecordHeldCopy(FileNumber number, const CopiedPart& copied) override {
    return RecordHeldFileCopy(held_, log_identity_, number, copied);
  }

  int RemoveHeld() override { return RemoveHeldFile(&held_); }

  int log_fd() const { return log_fd_; }

  bool Holds(const FileIdentity& identity) const {
    return identity == log_identity_ || (has_temp_ && identity == temp_identity_);
  }

 private:
  // An open of the log or the temporary file: the entry of the held
  // directory, never through a link, never created, and only while it is
  // still the file `identity`. The kinds that write refuse a file without
  // any write bit.
  int OpenEntry(const std::string& entry, const FileIdentity& identity, OpenKind kind,
                FileNumber* number) {
    *number = 0;
    const FileOperation operation = PlanOf(kind).open_op;
    const int fd = sys::OpenAt(dir_fd_, entry.c_str(),
                               AccessOf(kind) | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return kFileNotFound;
      // ELOOP: a link put in its place.
      return MapNoFollowOpenErrno(operation, errno);
    }
    struct stat info;
    int refused = kNoError;
    if (sys::FStat(fd, &info) != 0) {
      refused = ErrnoStatus(operation);
    } else if (!(IdentityOf(info) == identity)) {
      refused = kPathFileAccessError;  // another file in its place
    } else if (OpensForWriting(kind) && S_ISREG(info.st_mode) &&
               (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      refused = kPathFileAccessError;
    }
    if (refused != kNoError) {
      sys::Close(fd);
      return refused;
    }
    return TakeOpenedFile(fd, kind, number);
  }

  // Whether the entry `entry` of the held directory is the file `identity`,
  // looked at without following a link.
  bool EntryIs(const std::string& entry, const FileIdentity& identity) const {
    struct stat info;
    return sys::FStatAt(dir_fd_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(info) == identity;
  }

  int RemoveEarlierFile(const std::string& entry);
  // Takes what CreateTemp made, open as `fd` and described by `info`, as
  // this run's temporary file `entry`.
  int HoldTemp(const std::string& entry, int fd, const struct stat& info, FileNumber* number);
  int SwapRefused() const;
  int PutInLogsPlace(const std::string& held);
  int LinkAndRename(const std::string& held);
  void RepinTemp(const std::string& entry);

  // Forgets the temporary file: it was renamed over the log, or removed.
  void ForgetTemp() {
    if (g_live_site == this) g_temp_live = 0;
    CloseIfOpen(&temp_path_fd_);
    CloseIfOpen(&temp_write_fd_);
    has_temp_ = false;
    temp_entry_.clear();
    temp_identity_ = FileIdentity{};
  }

  int dir_fd_ = -1;   // the log's directory, open for reading where it may be
  int turn_fd_ = -1;  // the directory's turn, while this run has it
  // Another run that may trim the log kept the turn for as long as a run
  // waits: this run makes no temporary file.
  bool turn_busy_ = false;
  int log_fd_ = -1;  // the log as found, read only
  std::string log_entry_;
  FileIdentity log_identity_;
  std::string real_name_;
  bool has_temp_ = false;
  std::string temp_entry_;
  FileIdentity temp_identity_;
  // Holds the temporary file's inode while the run may still act on its
  // name, so that its number cannot pass to a file made by someone else
  // after an unlink. An O_PATH descriptor: it counts as neither reader nor
  // writer, so it does not stand in the way of a lease.
  int temp_path_fd_ = -1;
  // The descriptor the temporary file was made with, kept until right
  // before the swap (where the lease needs it gone): the file always has a
  // writer, so that a run that meets its name leaves it alone.
  int temp_write_fd_ = -1;
  // The held file of an earlier run that OpenHeld opened.
  HeldFile held_;
};

// Removes the earlier file `entry` of the held directory, where this user
// may, so that the temporary file can be made fresh in its place.
int PosixLogSite::RemoveEarlierFile(const std::string& entry) {
  struct stat info;
  if (sys::FStatAt(dir_fd_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? static_cast<int>(kNoError)
                           : ErrnoStatus(FileOperation::kCreateTruncate);
  if (!S_ISREG(info.st_mode)) return kPathFileAccessError;
  const FileIdentity identity = IdentityOf(info);
  if (identity == log_identity_) return kPathFileAccessError;
  if (HeldOpenByProgram(identity)) return kFileAlreadyOpen;
  struct stat dir;
  if (sys::FStat(dir_fd_, &dir) != 0) return ErrnoStatus(FileOperation::kCreateTruncate);
  // Another user's file in a sticky directory is theirs, even to root.
  if ((dir.st_mode & S_ISVTX) != 0 && info.st_uid != sys::GetEuid())
    return kPathFileAccessError;
  if (int refused = CheckWritable(dir_fd_, entry, info)) return refused;
  // A file that another process writes is not left over: it is another
  // run's temporary file of the same second (or someone's work).
  const int fd =
      sys::OpenAt(dir_fd_, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kNoError;
    if (errno == EWOULDBLOCK || errno == EAGAIN) return kPermissionDenied;
    return MapNoFollowOpenErrno(FileOperation::kCreateTruncate, errno);
  }
  struct stat opened;
  int status = kNoError;
  if (sys::FStat(fd, &opened) != 0 || !(IdentityOf(opened) == identity)) {
    status = kPathFileAccessError;  // swapped meanwhile
  } else {
    // 70, with who writes it where that can be told.
    status = CheckNoOtherWriterOn(fd, identity);
  }
  sys::Close(fd);
  if (status != kNoError) return status;
  if (sys::UnlinkAt(dir_fd_, entry.c_str(), 0) != 0 && errno != ENOENT)
    return ErrnoStatus(FileOperation::kDelete);
  return kNoError;
}

int PosixLogSite::CreateTemp(std::string_view temp_name, FileNumber* number) {
  *number = 0;
  if (turn_busy_) return FailWithReason(kPermissionDenied, kAnotherRunReason);
  const std::string entry(LastComponent(temp_name));
  if (entry.empty() || entry == "." || entry == ".." || entry.size() > NAME_MAX)
    return kBadFileName;

  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = sys::OpenAt(dir_fd_, entry.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) return ErrnoStatus(FileOperation::kCreateTruncate);
    // Someone put it back at once: leave it to them.
    if (attempt == 1) return kPathFileAccessError;
    // Without the directory's turn another run of this second may be in the
    // middle of its swap, with the log it is putting back standing at this
    // name for a moment: nothing there is taken for a leftover then.
    if (turn_fd_ < 0) return FailWithReason(kPathFileAccessError, kMayBeAnotherRunsReason);
    if (int status = RemoveEarlierFile(entry)) return status;
  }
  // What was made is known by its descriptor; only that file is ever taken
  // away again on the way out. (A second look where the first one failed:
  // without it there is no telling what the name now holds.)
  struct stat info;
  if (sys::FStat(fd, &info) != 0 && sys::FStat(fd, &info) != 0) {
    const int status = ErrnoStatus(FileOperation::kCreateTruncate);
    sys::Close(fd);
    return status;
  }
  return HoldTemp(entry, fd, info, number);
}

int PosixLogSite::HoldTemp(const std::string& entry, int fd, const struct stat& info,
                           FileNumber* number) {
  const FileIdentity made = IdentityOf(info);
  int path_fd = -1;
  auto give_up = [&](int status) {
    if (fd >= 0) sys::Close(fd);
    CloseIfOpen(&path_fd);
    if (EntryIs(entry, made)) sys::UnlinkAt(dir_fd_, entry.c_str(), 0);
    return status;
  };
  // The umask took its bits off the mode given at the open; one without the
  // owner's write bit would leave a file that this run cannot open again.
  if ((info.st_mode & 07777) != 0600 && sys::FChmod(fd, 0600) != 0)
    return give_up(ErrnoStatus(FileOperation::kCreateTruncate));
  path_fd = sys::OpenAt(dir_fd_, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) return give_up(ErrnoStatus(FileOperation::kCreateTruncate));
  struct stat held;
  if (sys::FStat(path_fd, &held) != 0 || !(IdentityOf(held) == made))
    return give_up(kPathFileAccessError);  // swapped the moment it was made
  const int write_fd = sys::Fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (write_fd < 0) return give_up(ErrnoStatus(FileOperation::kCreateTruncate));
  const int taken = TakeOpenedFile(fd, OpenKind::kExtend, number);
  fd = -1;  // closed by a refusal
  if (taken != kNoError) {
    sys::Close(write_fd);
    return give_up(taken);
  }
  temp_path_fd_ = path_fd;
  temp_write_fd_ = write_fd;
  has_temp_ = true;
  temp_entry_ = entry;
  temp_identity_ = made;
  g_temp_dir_fd = dir_fd_;
  entry.copy(g_temp_entry, entry.size());
  g_temp_entry[entry.size()] = '\0';
  g_temp_device = info.st_dev;
  g_temp_inode = info.st_ino;
  g_temp_live = 1;
  return kNoError;
}

int PosixLogSite::AdoptOwnerAndMode(FileNumber number) {
  HostHandle handle = -1;
  if (int status = HandleOf(number, &handle)) return status;
  const int fd = static_cast<int>(handle);
  struct stat log;
  struct stat temp;
  if (sys::FStat(log_fd_, &log) != 0 || sys::FStat(fd, &temp) != 0)
    return ErrnoStatus(FileOperation::kStat);
  if (temp.st_uid != log.st_uid || temp.st_gid != log.st_gid) {
    if (sys::FChown(fd, log.st_uid, log.st_gid) != 0) {
      // Not the superuser and not the log's owner (or not in its group):
      // the log would change hands.
      if (errno != EPERM) return ErrnoStatus(FileOperation::kReplace);
      const uid_t user = sys::GetEuid();
      if (user != 0 && user != log.st_uid) return FailWithReason(kPermissionDenied, kNotTheOwner);
      return FailWithReason(kPermissionDenied, "its owner or group cannot be kept");
    }
  }
  // After the owner, since a change of owner clears set-id bits; and only
  // the permission bits, never set-id or sticky ones.
  const mode_t mode = log.st_mode & 0777;
  if (sys::FChmod(fd, mode) != 0) return ErrnoStatus(FileOperation::kReplace);
  // The access ACL, the other extended attributes and the inode flags;
  // with an ACL the mode's group bits are its mask, which it sets last.
  if (int refused = CopyFileAttributes(log_fd_, fd)) return refused;
  if (sys::FStat(fd, &temp) != 0) return ErrnoStatus(FileOperation::kStat);
  // A file system that drops owners or modes silently cannot keep them.
  if (temp.st_uid != log.st_uid || temp.st_gid != log.st_gid)
    return FailWithReason(kPermissionDenied, "its owner or group cannot be kept");
  if ((temp.st_mode & 07777) != mode)
    return FailWithReason(kPermissionDenied, "its mode cannot be kept");
  return kNoError;
}

// The refusal of the call that puts the new log in place, from the errno
// it left: where the log or its directory is protected even from the
// superuser, with what protects it.
int PosixLogSite::SwapRefused() const {
  const int error = errno;
  int refused = ErrnoStatus(FileOperation::kReplace);
  if (error == EPERM) {
    std::string protection = ProtectionOf(log_fd_, "");
    if (protection.empty()) {
      protection = ProtectionOf(dir_fd_, "");
      if (!protection.empty()) protection = "its directory is " + protection;
    }
    if (!protection.empty()) refused = FailWithReason(refused, protection);
  }
  return refused;
}

// The refusal when a file is at the held name already at the swap.
int HeldNameTaken(const std::string& held) {
  return FailWithReason(kPermissionDenied, held + " is there already");
}

// Takes `entry` of the held directory for the temporary file's name, for
// the signal handler too.
void PosixLogSite::RepinTemp(const std::string& entry) {
  temp_entry_ = entry;
  if (g_live_site != this) return;
  entry.copy(g_temp_entry, entry.size());
  g_temp_entry[entry.size()] = '\0';
}

// Where names cannot be exchanged: a second name of the log under `held`,
// checked to be the log, then a rename over the log, with the look right
// before it as the best check there is. The old log keeps `held`.
int PosixLogSite::LinkAndRename(const std::string& held) {
  const int dir = dir_fd_;
  const char* log = log_entry_.c_str();
  if (!EntryIs(log_entry_, log_identity_)) return LogMoved();
  if (sys::LinkAt(dir, log, dir, held.c_str(), 0) != 0)
    return errno == EEXIST ? HeldNameTaken(held) : SwapRefused();
  struct stat linked;
  if (sys::FStatAt(dir, held.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) return LogMoved();
  if (!(IdentityOf(linked) == log_identity_)) {
    // Another file came to the log's name: its second name goes again.
    UnlinkIfStill(dir, held, IdentityOf(linked));
    return LogMoved();
  }
  if (sys::RenameAt(dir, temp_entry_.c_str(), dir, log) != 0) {
    const int refused = SwapRefused();
    UnlinkIfStill(dir, held, log_identity_);
    return refused;
  }
  return kNoError;
}

// Puts the temporary file in the log's place. Returns 0 once the log's
// name denotes the temporary file and the old log is at `held` (the log's
// name and ".held"); on a refusal the log's name denotes what it did
// before, and nothing of the old log's is at `held`.
//
// The temporary file goes to `held` first, without replacing anything
// there, and is then exchanged with the log in one step: the directory
// holds the old log or the new one at the log's name at every moment, and
// a run ended anywhere in between leaves nothing but the log and the file
// at `held` (which a later run recognises, see OpenHeldFile).
int PosixLogSite::PutInLogsPlace(const std::string& held) {
  const int dir = dir_fd_;
  const std::string temp = temp_entry_;
  const char* log = log_entry_.c_str();
  if (sys::RenameAt2(dir, temp.c_str(), dir, held.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return HeldNameTaken(held);
    if (errno != EINVAL && errno != ENOSYS) return SwapRefused();
    return LinkAndRename(held);
  }
  if (!EntryIs(held, temp_identity_)) {
    // Another file was put at the temporary file's name right before: it
    // gets that name back, and the run refuses.
    sys::RenameAt2(dir, held.c_str(), dir, temp.c_str(), RENAME_NOREPLACE);
    return kPathFileAccessError;
  }
  RepinTemp(held);
  if (sys::RenameAt2(dir, held.c_str(), dir, log, RENAME_EXCHANGE) == 0) {
    // What came out under the held name was at the log's name at the
    // moment of the exchange: it must be the log that was counted; and what
    // went to the log's name must be this run's temporary file.
    const bool log_came_out = EntryIs(held, log_identity_);
    if (log_came_out && EntryIs(log_entry_, temp_identity_)) return kNoError;
    // Another file was put at either name since the check: each gets its
    // name back, and the temporary file goes with the refusal. (Should
    // that fail too, the names stay as they are: the log's holds the
    // trimmed file, which nothing here removes any more.)
    if (sys::RenameAt2(dir, held.c_str(), dir, log, RENAME_EXCHANGE) != 0) ForgetTemp();
    return log_came_out ? static_cast<int>(kPathFileAccessError) : LogMoved();
  }
  const int error = errno;
  if (error == ENOENT) {
    struct stat info;
    return sys::FStatAt(dir, log, &info, AT_SYMLINK_NOFOLLOW) != 0
               ? LogMoved()
               : static_cast<int>(kPathFileAccessError);
  }
  if (error != EINVAL && error != ENOSYS) {
    errno = error;
    return SwapRefused();
  }
  // A file system (or kernel) that cannot exchange: the temporary file
  // gets its own name back for the rename over the log.
  if (sys::RenameAt2(dir, held.c_str(), dir, temp.c_str(), RENAME_NOREPLACE) != 0)
    return SwapRefused();
  RepinTemp(temp);
  return LinkAndRename(held);
}

int PosixLogSite::Replace(FileNumber out, FileNumber old_log,
                          const std::function<CopiedPart()>& copy_late, int wait_seconds,
                          bool* old_log_held) {
  *old_log_held = false;
  if (!has_temp_) return kBadFileNameOrNumber;
  HostHandle out_handle = -1;
  if (int status = HandleOf(out, &out_handle)) return status;
  const int fd = static_cast<int>(out_handle);
  int old_fd = -1;
  FileIdentity old_identity;
  if (!DescriptorAndIdentity(old_log, &old_fd, &old_identity)) return kBadFileNameOrNumber;
  struct stat info;
  if (sys::FStat(fd, &info) != 0) return ErrnoStatus(FileOperation::kStat);
  if (!(IdentityOf(info) == temp_identity_)) return kPathFileAccessError;
  if (sys::FSync(fd) != 0) return ErrnoStatus(FileOperation::kSync);
  // Right before the swap: the name must still be the log that was
  // counted, and the temporary file still ours.
  struct stat now;
  if (sys::FStatAt(dir_fd_, log_entry_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return LogMoved();
    return ErrnoStatus(FileOperation::kReplace);
  }
  if (!(IdentityOf(now) == log_identity_)) return LogMoved();
  if (!EntryIs(temp_entry_, temp_identity_)) return kPathFileAccessError;
  // `out` writes it from here on; a second writer would stand in the way
  // of the lease.
  CloseIfOpen(&temp_write_fd_);
  const bool held = HoldOpensOff(fd);
  // The old log carries the record of how much of it the new log holds
  // from before the swap on, so that whatever ends the run, a later one
  // can tell what the held name holds. Without it the run goes on: a held
  // file without a record is only ever left alone.
  HeldRecord record;
  record.part = copy_late();
  if (record.part.stopped) {
    if (held) LetOpensIn(fd);
    return kDeviceIoError;
  }
  record.new_log = temp_identity_;
  if (!WriteHeldRecord(old_fd, record)) WriteHeldRecord(old_fd, record);
  const std::string held_entry = HeldEntry(log_entry_);
  int swapped = kNoError;
  {
    const SignalsHeld signals_held;
    swapped = PutInLogsPlace(held_entry);
    if (swapped == kNoError) {
      // The log's name now denotes the new file.
      log_identity_ = temp_identity_;
      ForgetTemp();
    }
  }
  if (swapped != kNoError) {
    ClearHeldRecord(old_fd);
    if (held) LetOpensIn(fd);
    return swapped;
  }
  std::vector<Writer> writers;
  bool copy_stopped = false;
  const bool let_go = FollowOldLog(old_fd, old_identity, fd, held,
                                   static_cast<int64_t>(wait_seconds) * 1000, copy_late, &record,
                                   &writers, &copy_stopped);
  sys::FSync(fd);
  if (let_go) {
    // Every writer is gone and its last bytes are in the new log. A removal
    // that fails twice leaves the held file with its record, which a later
    // run finds holding nothing more; the run says so.
    if (UnlinkIfStill(dir_fd_, held_entry, old_identity) != kNoError) {
      const int status = UnlinkIfStill(dir_fd_, held_entry, old_identity);
      if (status != kNoError) {
        *old_log_held = true;
        if (!WriteHeldRecord(old_fd, record)) ClearHeldRecord(old_fd);
        FailWithReason(kPermissionDenied, "it cannot be removed: " + host::FailureReason(status));
      }
    }
  } else if (copy_stopped) {
    *old_log_held = true;
    FailWithReason(kPermissionDenied, "what reached it after the swap cannot be copied");
  } else {
    *old_log_held = true;
    std::string who;
    for (const Writer& writer : writers)
      who += (who.empty() ? "" : ", ") + DescribeWriter(writer);
    FailWithReason(kPermissionDenied,
                   "held open for writing by " + (who.empty() ? "another process" : who));
  }
  // A file system that cannot sync a directory still has the rename.
  sys::FSync(dir_fd_);
  return kNoError;
}

}  // namespace

void RemoveTempFileFromSignalHandler() {
  if (!g_temp_live) return;
  struct stat info;
  if (::fstatat(g_temp_dir_fd, g_temp_entry, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  if (info.st_dev != g_temp_device || info.st_ino != g_temp_inode) return;
  ::unlinkat(g_temp_dir_fd, g_temp_entry, 0);
  g_temp_live = 0;
}

bool IsLiveSiteFile(const FileIdentity& identity) {
  return g_live_site != nullptr && g_live_site->Holds(identity);
}

int LiveSiteLogDescriptor() { return g_live_site == nullptr ? -1 : g_live_site->log_fd(); }

}  // namespace posix

int PinLog(std::string_view name, std::unique_ptr<LogSite>* site) {
  site->reset();
  posix::HostName host;
  if (int status = posix::ResolveHostName(name, &host)) return status;
  if (!host.exists) return kFileNotFound;
  posix::FoundLog found;
  if (int status = posix::WalkToLog(host.path, &found)) return status;
  *site = std::make_unique<posix::PosixLogSite>(
      found, found.real_name.empty() ? std::string(name) : found.real_name);
  return kNoError;
}

int CheckNoOtherWriter(FileNumber number) {
  int fd = -1;
  FileIdentity identity;
  if (!posix::DescriptorAndIdentity(number, &fd, &identity)) return kBadFileNameOrNumber;
  return posix::CheckNoOtherWriterOn(fd, identity);
}

}  // namespace velkor::host
