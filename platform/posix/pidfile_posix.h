#ifndef VELKOR_PLATFORM_POSIX_PIDFILE_POSIX_H_
#define VELKOR_PLATFORM_POSIX_PIDFILE_POSIX_H_

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/table_override.h"

// Telling the daemon that writes the log to open it again: its PID file,
// the checks that the process it names is that daemon, and the signal.
namespace velkor::host::posix {

/// The largest PID file read: a process number and a line end need far
/// fewer bytes.
inline constexpr long kMaxPidFileBytes = 256;

/// Reads the PID file `path` when it can be trusted: opened with
/// O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC (a link is not followed, a FIFO or
/// device does not block the open), it must be a regular file owned by
/// root or by `log_owner`, with no write bit for its group or for others
/// (an access ACL that lets another user write it shows as the group's
/// write bit), at most kMaxPidFileBytes long, and hold a decimal process
/// number above 1 (no sign, no leading blank) followed by nothing but
/// blanks, tabs, CRs and LFs. Then *pid is that number; else false with
/// the refusal's reason in *reason: "missing", "a symbolic link", "not a
/// regular file", "owned by user N", "writable by others", "larger than
/// 256 bytes", "holds no process number", or "cannot be read (...)".
bool ReadTrustedPidFile(const std::string& path, uid_t log_owner, pid_t* pid,
                        std::string* reason);

/// Checks that process `pid` is a daemon that may be told to reopen the
/// log `log` (owned by `log_owner`): the process is pinned first with
/// pidfd_open, so that what is checked and what is signalled are one
/// process even if its PID is reused meanwhile; then it must exist, be
/// neither process 1 nor this process, have a real and an effective user
/// that are each root or `log_owner`, and hold `log` open for writing
/// (through /proc/PID/fd). After the checks the pinned process must still
/// be alive, so that /proc/PID was it all along.
/// On success *pidfd is the pinned process (close-on-exec; the caller
/// closes it), or -1 where the kernel has no pidfd_open (ENOSYS, before
/// Linux 5.3): the same checks are made on the PID alone, and between them
/// and the signal the process may end and its PID be taken by another
/// process, which would then get the signal. Call SignalDaemon at once to
/// keep that window short. False with the reason in *reason otherwise
/// (*pidfd then -1): "no daemon's process number" (`pid` below 2), "names
/// this very process", "no such process", "runs as user N", "does not
/// hold the log open for writing", "cannot tell what it holds open (its
/// descriptors cannot be read)", or "cannot be looked at (E)" or "cannot
/// be signalled (E)" with E the system's words for the error.
bool CheckDaemon(pid_t pid, const FileIdentity& log, uid_t log_owner, int* pidfd,
                 std::string* reason);

/// Sends `signal_number` to the daemon CheckDaemon checked: through
/// pidfd_send_signal to the pinned process `pidfd`, or with kill(`pid`)
/// where `pidfd` is -1 (no pidfd_open). False with the reason in *reason
/// when the signal could not be sent (the process has ended: "no such
/// process").
bool SignalDaemon(int pidfd, pid_t pid, int signal_number, std::string* reason);

/// What --signal names: the PID file, and the signal to send.
struct SignalOption {
  std::string pid_file;
  int signal_number = SIGHUP;
};

/// Splits "PIDFILE[:SIG]". SIG is a name, HUP, USR1, USR2, TERM or INT
/// (ASCII case ignored, "SIG" before it allowed), or a signal number from 1
/// to SIGRTMAX; without it the signal is SIGHUP. Only what follows the last
/// ':' is taken for SIG: a path may hold ':' as long as what follows its
/// last one is neither a signal name nor digits ("a:b" is the path "a:b"
/// with SIGHUP); a path whose tail would be taken for one is named with
/// the signal after it ("log:1:HUP" is the path "log:1"). False with the
/// reason in *reason for an empty path, a ':' with nothing after it, and a
/// number that is no signal.
bool ParseSignalOption(std::string_view text, SignalOption* option, std::string* reason);

/// The calls that pin and signal a process, which tests replace to play
/// an old kernel.
struct DaemonCallTable {
  int (*pidfd_open)(pid_t pid, unsigned flags);
  int (*pidfd_send_signal)(int pidfd, int signal_number, siginfo_t* info, unsigned flags);
  int (*kill)(pid_t pid, int signal_number);
};

/// The table CheckDaemon and SignalDaemon call through.
DaemonCallTable& DaemonCalls();

/// Saves the whole table and puts it back when it goes out of scope.
using DaemonCallOverride = TableOverride<DaemonCallTable, &DaemonCalls>;

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_PIDFILE_POSIX_H_
