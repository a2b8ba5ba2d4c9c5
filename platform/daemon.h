#ifndef VELKOR_PLATFORM_DAEMON_H_
#define VELKOR_PLATFORM_DAEMON_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

// The daemon that keeps the log open (--signal): read from its PID file,
// checked to be the process that writes the log, and told to open the log
// again once the trimmed log is in its place. Nothing but the process that
// passed the checks is ever signalled.
namespace velkor::host {

/// What --signal names: the PID file (a host path, as typed) and the
/// signal to send.
struct DaemonSignal {
  std::string pid_file;
  int signal_number = 0;
};

/// Reads "PIDFILE[:SIG]" (SIG a name such as HUP or USR1, or a number;
/// HUP without it). False with the reason in *reason when it names no PID
/// file or no signal, and on a host that has no signals at all ("not on
/// this system").
bool ReadDaemonSignal(std::string_view text, DaemonSignal* request, std::string* reason);

/// The daemon, checked and held, until it is told to reopen the log.
class Daemon {
 public:
  virtual ~Daemon() = default;

  /// 0 when no process but the daemon holds the log open for writing; 70
  /// when another one does, or when the host cannot tell (the reason, for
  /// FailureReason, names the other writers or why it cannot tell).
  virtual int CheckNoOtherWriter() = 0;

  /// Sends the signal to the process that was checked, never to another
  /// that took its PID since; false with the reason in *reason when it
  /// cannot be sent (the daemon has ended).
  virtual bool Tell(std::string* reason) = 0;
};

/// Whether `reason`, the reason of a refusal of the check that nobody else
/// writes the log, names the processes that hold it open for writing, one
/// of which --signal could tell to open it again: never on a host that
/// sends no signals.
bool NamesWritersToSignal(std::string_view reason);

/// Reads the PID file of `request` and checks the process it names against
/// the log open as `log` (the log found by PinLog): the PID file must be a
/// regular file, not a link, owned by the superuser or the log's owner and
/// writable by nobody else; the process must run as one of them and hold
/// this very log open for writing. Then *daemon holds it; false with the
/// reason in *reason otherwise (which file or process, and why), and
/// nothing has been signalled.
bool CheckDaemon(const DaemonSignal& request, FileNumber log, std::unique_ptr<Daemon>* daemon,
                 std::string* reason);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_DAEMON_H_
