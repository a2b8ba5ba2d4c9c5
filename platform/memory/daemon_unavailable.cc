// The daemon's signal where a host sends none: the host in memory, and
// Windows (where --signal says it is not on this system).
#include "platform/daemon.h"

namespace velkor::host {

bool ReadDaemonSignal(std::string_view, DaemonSignal*, std::string* reason) {
  *reason = "not on this system";
  return false;
}

bool NamesWritersToSignal(std::string_view) { return false; }

bool CheckDaemon(const DaemonSignal&, FileNumber, std::unique_ptr<Daemon>* daemon,
                 std::string* reason) {
  daemon->reset();
  *reason = "not on this system";
  return false;
}

}  // namespace velkor::host
