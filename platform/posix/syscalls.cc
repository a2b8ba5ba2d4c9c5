/*
 * Routes the host layer's system calls through a table of function pointers and hides most
 * interruptions by signals from the callers. A wrapper in `sys` looks its entry up in the table
 * that Syscalls() returns at the moment of the call, so a swapped entry takes effect at the next
 * attempt, even within a retry loop. The constant table of real calls seeds that shared, writable
 * one and stays unchanged when entries are swapped. Calls that report failure as -1 mostly share
 * one retry loop; those that report it otherwise have loops of their own, and those where a second
 * call could do harm are made once.
 */
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace velkor::host::posix {
namespace {

// open and openat are variadic in the C library; these give them a fixed
// signature that fits the table.
int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int RealOpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
}

// syscall() turns a kernel error into -1 with errno set, so the result reads like that of the
// other entries and Retry can handle it.
int RealRenameAt2(int old_dir, const char* old_path, int new_dir,
                  const char* new_path, unsigned flags) {
#if defined(SYS_renameat2)
  // Straight to the kernel: older C libraries lack the wrapper.
  return static_cast<int>(
      ::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
#else
  (void)old_dir;
  (void)old_path;
  (void)new_dir;
  (void)new_path;
  (void)flags;
  // The same error a kernel without the call gives, so a caller needs one fallback for both cases.
  errno = ENOSYS;
  return -1;
#endif
}

pid_t RealGetPid() { return ::getpid(); }

uid_t RealGetEuid() { return ::geteuid(); }

int RealIoctlWindowSize(int fd, struct winsize* size) {
  return ::ioctl(fd, TIOCGWINSZ, size);
}

int RealIoctlInodeFlags(int fd, unsigned long request, int* flags) {
  return ::ioctl(fd, request, flags);
}

int RealFcntl(int fd, int command, long argument) {
  return ::fcntl(fd, command, argument);
}

// Designated initializers must follow the order of SyscallTable's fields, and a field left out
// would be a null pointer that crashes at its first use. A new call therefore needs its field, its
// entry here and its wrapper together.
const SyscallTable kRealTable = {
    .open = &RealOpen,
    .openat = &RealOpenAt,
    .read = &::read,
    .pread = &::pread,
    .write = &::write,
    .lseek = &::lseek,
    .fstat = &::fstat,
    .stat = &::stat,
    .lstat = &::lstat,
    .ftruncate = &::ftruncate,
    .fsync = &::fsync,
    .fdatasync = &::fdatasync,
    .close = &::close,
    .rename = &::rename,
    .renameat2 = &RealRenameAt2,
    .link = &::link,
    .unlink = &::unlink,
    .fchmod = &::fchmod,
    .fchown = &::fchown,
    .posix_fadvise = &::posix_fadvise,
    .realpath = &::realpath,
    .opendir = &::opendir,
    .readdir = &::readdir,
    .closedir = &::closedir,
    .getpid = &RealGetPid,
    .sigaction = &::sigaction,
    .clock_gettime = &::clock_gettime,
    .localtime_r = &::localtime_r,
    .fstatat = &::fstatat,
    .faccessat = &::faccessat,
    .unlinkat = &::unlinkat,
    .renameat = &::renameat,
    .linkat = &::linkat,
    .readlinkat = &::readlinkat,
    .socket = &::socket,
    .bind = &::bind,
    .listen = &::listen,
    .connect = &::connect,
    .getsockopt = &::getsockopt,
    .sigprocmask = &::sigprocmask,
    .fcntl = &RealFcntl,
    .geteuid = &RealGetEuid,
    .getcwd = &::getcwd,
    .nanosleep = &::nanosleep,
    .isatty = &::isatty,
    .ioctl_window_size = &RealIoctlWindowSize,
    .poll = &::poll,
    .flistxattr = &::flistxattr,
    .fgetxattr = &::fgetxattr,
    .fsetxattr = &::fsetxattr,
    .fremovexattr = &::fremovexattr,
    .ioctl_inode_flags = &RealIoctlInodeFlags,
};

// Repeats `call` while it fails with EINTR.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    // errno is looked at after a -1 alone, since a successful call may leave an old EINTR in it. A
    // read that gives -1 with EINTR and then 5 returns 5; a -1 with ENOSPC returns at once with
    // errno intact.
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace

// The copy is made at the first call, and every caller then gets a reference to the same table, so
// a replaced entry holds for the whole process until it is put back.
SyscallTable& Syscalls() {
  static SyscallTable table = kRealTable;
  return table;
}

// A replacement can forward to this table without calling itself: the short-reads test caps the
// count and passes the call on to the real pread here.
const SyscallTable& RealSyscalls() { return kRealTable; }

namespace sys {

int Open(const char* path, int flags, mode_t mode) {
  return Retry([&] { return Syscalls().open(path, flags, mode); });
}

int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  return Retry([&] { return Syscalls().openat(dir_fd, path, flags, mode); });
}

// A short count, or 0 at the end of the file, is returned as it is; a caller that needs all its
// bytes must read on.
ssize_t Read(int fd, void* buffer, size_t count) {
  return Retry([&] { return Syscalls().read(fd, buffer, count); });
}

ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) {
  return Retry([&] { return Syscalls().pread(fd, buffer, count, offset); });
}

// A write interrupted after some bytes were taken returns their count, not EINTR, so a repeat
// cannot write the same bytes twice.
ssize_t Write(int fd, const void* data, size_t count) {
  return Retry([&] { return Syscalls().write(fd, data, count); });
}

off_t LSeek(int fd, off_t offset, int whence) {
  return Retry([&] { return Syscalls().lseek(fd, offset, whence); });
}

int FStat(int fd, struct stat* info) {
  return Retry([&] { return Syscalls().fstat(fd, info); });
}

int Stat(const char* path, struct stat* info) {
  return Retry([&] { return Syscalls().stat(path, info); });
}

int LStat(const char* path, struct stat* info) {
  return Retry([&] { return Syscalls().lstat(path, info); });
}

int FTruncate(int fd, off_t length) {
  return Retry([&] { return Syscalls().ftruncate(fd, length); });
}

int FSync(int fd) {
  return Retry([&] { return Syscalls().fsync(fd); });
}

int FDataSync(int fd) {
  return Retry([&] { return Syscalls().fdatasync(fd); });
}

int Close(int fd) {
  int result = Syscalls().close(fd);
  // Other errors, such as EIO from a delayed write, still reach the caller.
  if (result == -1 && errno == EINTR) return 0;
  return result;
}

int Rename(const char* old_path, const char* new_path) {
  return Retry([&] { return Syscalls().rename(old_path, new_path); });
}

int RenameAt2(int old_dir, const char* old_path, int new_dir,
              const char* new_path, unsigned flags) {
  return Retry([&] {
    return Syscalls().renameat2(old_dir, old_path, new_dir, new_path, flags);
  });
}

int Link(const char* old_path, const char* new_path) {
  return Retry([&] { return Syscalls().link(old_path, new_path); });
}

int Unlink(const char* path) {
  return Retry([&] { return Syscalls().unlink(path); });
}

int FChmod(int fd, mode_t mode) {
  return Retry([&] { return Syscalls().fchmod(fd, mode); });
}

int FChown(int fd, uid_t owner, gid_t group) {
  return Retry([&] { return Syscalls().fchown(fd, owner, group); });
}

int FAdvise(int fd, off_t offset, off_t length, int advice) {
  // posix_fadvise returns its error number instead of setting errno.
  for (;;) {
    // Retry would not do here: it waits for -1, while an interruption shows as the positive value
    // EINTR in the result itself.
    int result = Syscalls().posix_fadvise(fd, offset, length, advice);
    if (result != EINTR) return result;
  }
}

// Failure is a null pointer, not -1, hence the separate loop. With `resolved` null, the C library
// allocates the result and the caller must free it.
char* RealPath(const char* path, char* resolved) {
  for (;;) {
    char* result = Syscalls().realpath(path, resolved);
    if (result != nullptr || errno != EINTR) return result;
  }
}

DIR* OpenDir(const char* path) {
  for (;;) {
    DIR* dir = Syscalls().opendir(path);
    if (dir != nullptr || errno != EINTR) return dir;
  }
}

struct dirent* ReadDir(DIR* dir) {
  // errno tells the end of the directory (unchanged) from a failure.
  errno = 0;
  // The entry belongs to the stream and may be overwritten by the next read of the same `dir`, so
  // a name needed longer must be copied.
  return Syscalls().readdir(dir);
}

int CloseDir(DIR* dir) {
  int result = Syscalls().closedir(dir);
  // The stream is released even when the close inside it is interrupted; a second closedir would
  // use freed memory.
  if (result == -1 && errno == EINTR) return 0;
  return result;
}

pid_t GetPid() { return Syscalls().getpid(); }

// A null `action` changes nothing and reports the current one, which is how Handle finds out
// whether a signal is ignored.
int SigAction(int signal_number, const struct sigaction* action,
              struct sigaction* old_action) {
  return Syscalls().sigaction(signal_number, action, old_action);
}

int ClockGetTime(clockid_t clock, struct timespec* now) {
  return Syscalls().clock_gettime(clock, now);
}

struct tm* LocalTime(const time_t* when, struct tm* result) {
  return Syscalls().localtime_r(when, result);
}

int FStatAt(int dir_fd, const char* path, struct stat* info, int flags) {
  return Retry([&] { return Syscalls().fstatat(dir_fd, path, info, flags); });
}

int FAccessAt(int dir_fd, const char* path, int mode, int flags) {
  return Retry([&] { return Syscalls().faccessat(dir_fd, path, mode, flags); });
}

int UnlinkAt(int dir_fd, const char* path, int flags) {
  return Retry([&] { return Syscalls().unlinkat(dir_fd, path, flags); });
}

int RenameAt(int old_dir, const char* old_path, int new_dir,
             const char* new_path) {
  return Retry(
      [&] { return Syscalls().renameat(old_dir, old_path, new_dir, new_path); });
}

int LinkAt(int old_dir, const char* old_path, int new_dir,
           const char* new_path, int flags) {
  return Retry([&] {
    return Syscalls().linkat(old_dir, old_path, new_dir, new_path, flags);
  });
}

// The target is written without a terminating null, and a result equal to `size` may mean that it
// was cut off.
ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) {
  return Retry([&] { return Syscalls().readlinkat(dir_fd, path, buffer, size); });
}

int Socket(int domain, int type, int protocol) {
  return Retry([&] { return Syscalls().socket(domain, type, protocol); });
}

int Bind(int fd, const struct sockaddr* address, socklen_t length) {
  return Retry([&] { return Syscalls().bind(fd, address, length); });
}

int Listen(int fd, int backlog) {
  return Retry([&] { return Syscalls().listen(fd, backlog); });
}

int Connect(int fd, const struct sockaddr* address, socklen_t length) {
  return Syscalls().connect(fd, address, length);
}

int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  return Retry(
      [&] { return Syscalls().getsockopt(fd, level, name, value, length); });
}

int SigProcMask(int how, const sigset_t* set, sigset_t* old_set) {
  return Syscalls().sigprocmask(how, set, old_set);
}

// Errors other than EINTR pass through with errno kept; PrepareProcess relies on EBADF to
// recognize a closed descriptor.
int Fcntl(int fd, int command, long argument) {
  return Retry([&] { return Syscalls().fcntl(fd, command, argument); });
}

uid_t GetEuid() { return Syscalls().geteuid(); }

char* GetCwd(char* buffer, size_t size) {
  return Syscalls().getcwd(buffer, size);
}

// Repeating with `wait` would begin the full time again: 2 s interrupted after 1.5 s would last
// 3.5 s in all, while `rest` holds the 0.5 s still due.
int NanoSleep(const struct timespec* wait, struct timespec* rest) {
  return Syscalls().nanosleep(wait, rest);
}

int IsATty(int fd) { return Syscalls().isatty(fd); }

int IoctlWindowSize(int fd, struct winsize* size) {
  return Retry([&] { return Syscalls().ioctl_window_size(fd, size); });
}

// Made once, so EINTR reaches the caller. A repeat would restart the whole timeout: 1000 ms
// interrupted after 900 could wait 1900.
int Poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  return Syscalls().poll(fds, count, timeout_ms);
}

// A `size` of 0 asks for the length needed, and a buffer too small fails with ERANGE. The names
// stand one after another, each ended by a null byte.
ssize_t FListXattr(int fd, char* names, size_t size) {
  return Retry([&] { return Syscalls().flistxattr(fd, names, size); });
}

ssize_t FGetXattr(int fd, const char* name, void* value, size_t size) {
  return Retry([&] { return Syscalls().fgetxattr(fd, name, value, size); });
}

int FSetXattr(int fd, const char* name, const void* value, size_t size,
              int flags) {
  return Retry(
      [&] { return Syscalls().fsetxattr(fd, name, value, size, flags); });
}

int FRemoveXattr(int fd, const char* name) {
  return Retry([&] { return Syscalls().fremovexattr(fd, name); });
}

int IoctlInodeFlags(int fd, unsigned long request, int* flags) {
  return Retry([&] { return Syscalls().ioctl_inode_flags(fd, request, flags); });
}

}  // namespace sys
}  // namespace velkor::host::posix
