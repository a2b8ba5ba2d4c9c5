#ifndef VELKOR_ERRORS_FAILURE_CAUSE_H_
#define VELKOR_ERRORS_FAILURE_CAUSE_H_

#include <cstdint>
#include <string>

namespace velkor {

/// What the host layer knew of a failure when it turned it into an error
/// number: the host's own code for it, and any reason of the layer's own.
struct FailureCause {
  /// The host's code (an errno value on POSIX, a GetLastError value on
  /// Windows), or 0 when the failure had none.
  int64_t host_code = 0;
  /// A refusal of the layer's own, which no host code describes (such as
  /// "held open for writing by PID 42 (binkd)"); when not empty, it is the
  /// reason given, in place of the code's words.
  std::string own_reason;

  bool Empty() const { return host_code == 0 && own_reason.empty(); }
};

/// Where an error trap finds the cause of a failure it records: the host's
/// cause of the failure that it last turned into `error_number` on the
/// calling thread, or an empty cause when that was no failure of the host's.
using FailureCauseSource = FailureCause (*)(int error_number);

}  // namespace velkor

#endif  // VELKOR_ERRORS_FAILURE_CAUSE_H_
