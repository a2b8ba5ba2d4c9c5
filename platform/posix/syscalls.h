#ifndef VELKOR_PLATFORM_POSIX_SYSCALLS_H_
#define VELKOR_PLATFORM_POSIX_SYSCALLS_H_

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "platform/table_override.h"

// File offsets and sizes are 64-bit on every host, 32-bit ones too (the
// build asks for _FILE_OFFSET_BITS=64): the log may be larger than 2 GiB.
static_assert(sizeof(off_t) == 8, "off_t must be 64-bit: build with -D_FILE_OFFSET_BITS=64");

// Every system call of the POSIX host layer goes through one table of
// function pointers. It starts out pointing at the real calls; a test swaps
// single entries to inject faults (a disk that fills, an fsync that fails)
// and puts the table back with SyscallOverride.
namespace velkor::host::posix {

struct SyscallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir_fd, const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* data, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* old_path, const char* new_path);
  /// renameat2 with its flags; fails with ENOSYS where the host lacks it.
  int (*renameat2)(int old_dir, const char* old_path, int new_dir,
                   const char* new_path, unsigned flags);
  int (*link)(const char* old_path, const char* new_path);
  int (*unlink)(const char* path);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*posix_fadvise)(int fd, off_t offset, off_t length, int advice);
  char* (*realpath)(const char* path, char* resolved);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  pid_t (*getpid)();
  int (*sigaction)(int signal_number, const struct sigaction* action,
                   struct sigaction* old_action);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  struct tm* (*localtime_r)(const time_t* when, struct tm* result);
  // Calls relative to a directory descriptor, for the log's own directory.
  int (*fstatat)(int dir_fd, const char* path, struct stat* info, int flags);
  int (*faccessat)(int dir_fd, const char* path, int mode, int flags);
  int (*unlinkat)(int dir_fd, const char* path, int flags);
  int (*renameat)(int old_dir, const char* old_path, int new_dir,
                  const char* new_path);
  int (*linkat)(int old_dir, const char* old_path, int new_dir,
                const char* new_path, int flags);
  ssize_t (*readlinkat)(int dir_fd, const char* path, char* buffer,
                        size_t size);
  // The turn that runs in one directory take (an abstract local socket).
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const struct sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  int (*connect)(int fd, const struct sockaddr* address, socklen_t length);
  int (*getsockopt)(int fd, int level, int name, void* value,
                    socklen_t* length);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old_set);
  /// fcntl with an integer argument (leases, descriptor flags).
  int (*fcntl)(int fd, int command, long argument);
  uid_t (*geteuid)();
  char* (*getcwd)(char* buffer, size_t size);
  int (*nanosleep)(const struct timespec* wait, struct timespec* rest);
  // The terminal.
  int (*isatty)(int fd);
  /// ioctl(fd, TIOCGWINSZ, size).
  int (*ioctl_window_size)(int fd, struct winsize* size);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  // Extended attributes (access ACLs among them) and inode flags, of open
  // files only.
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size,
                   int flags);
  int (*fremovexattr)(int fd, const char* name);
  /// ioctl(fd, FS_IOC_GETFLAGS or FS_IOC_SETFLAGS, flags).
  int (*ioctl_inode_flags)(int fd, unsigned long request, int* flags);
};

/// The table the layer calls through; tests may replace entries.
SyscallTable& Syscalls();

/// The table of the real system calls.
const SyscallTable& RealSyscalls();

/// Saves the whole table and puts it back when it goes out of scope.
using SyscallOverride = TableOverride<SyscallTable, &Syscalls>;

// Wrappers over the table that repeat a call interrupted by a signal (EINTR),
// so no caller has to. They return what the call returns and leave errno set.
namespace sys {

int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int dir_fd, const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t PRead(int fd, void* buffer, size_t count, off_t offset);
ssize_t Write(int fd, const void* data, size_t count);
off_t LSeek(int fd, off_t offset, int whence);
int FStat(int fd, struct stat* info);
int Stat(const char* path, struct stat* info);
int LStat(const char* path, struct stat* info);
int FTruncate(int fd, off_t length);
int FSync(int fd);
int FDataSync(int fd);
/// Closes once: on Linux the descriptor is gone even when close reports
/// EINTR, so repeating it could close a descriptor opened meanwhile. EINTR
/// counts as success.
int Close(int fd);
int Rename(const char* old_path, const char* new_path);
int RenameAt2(int old_dir, const char* old_path, int new_dir,
              const char* new_path, unsigned flags);
int Link(const char* old_path, const char* new_path);
int Unlink(const char* path);
int FChmod(int fd, mode_t mode);
int FChown(int fd, uid_t owner, gid_t group);
/// Returns the advice's error number (0 on success), like posix_fadvise.
int FAdvise(int fd, off_t offset, off_t length, int advice);
char* RealPath(const char* path, char* resolved);
DIR* OpenDir(const char* path);
/// Returns the next entry or nullptr at the end (errno 0) or on failure.
struct dirent* ReadDir(DIR* dir);
int CloseDir(DIR* dir);
pid_t GetPid();
int SigAction(int signal_number, const struct sigaction* action,
              struct sigaction* old_action);
int ClockGetTime(clockid_t clock, struct timespec* now);
struct tm* LocalTime(const time_t* when, struct tm* result);
int FStatAt(int dir_fd, const char* path, struct stat* info, int flags);
int FAccessAt(int dir_fd, const char* path, int mode, int flags);
int UnlinkAt(int dir_fd, const char* path, int flags);
int RenameAt(int old_dir, const char* old_path, int new_dir,
             const char* new_path);
int LinkAt(int old_dir, const char* old_path, int new_dir,
           const char* new_path, int flags);
ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size);
int Socket(int domain, int type, int protocol);
int Bind(int fd, const struct sockaddr* address, socklen_t length);
int Listen(int fd, int backlog);
/// Not repeated on EINTR: the connection goes on being made, and a second
/// call would fail with EALREADY.
int Connect(int fd, const struct sockaddr* address, socklen_t length);
int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length);
int SigProcMask(int how, const sigset_t* set, sigset_t* old_set);
int Fcntl(int fd, int command, long argument);
uid_t GetEuid();
char* GetCwd(char* buffer, size_t size);
/// Not repeated on EINTR: the caller sleeps the rest itself.
int NanoSleep(const struct timespec* wait, struct timespec* rest);
int IsATty(int fd);
int IoctlWindowSize(int fd, struct winsize* size);
int Poll(struct pollfd* fds, nfds_t count, int timeout_ms);
ssize_t FListXattr(int fd, char* names, size_t size);
ssize_t FGetXattr(int fd, const char* name, void* value, size_t size);
int FSetXattr(int fd, const char* name, const void* value, size_t size,
              int flags);
int FRemoveXattr(int fd, const char* name);
int IoctlInodeFlags(int fd, unsigned long request, int* flags);

}  // namespace sys

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_SYSCALLS_H_
