#include "platform/failure_reason.h"

#include <utility>

namespace velkor::host {
namespace {

/// The last failure that the host layer turned into an error number on
/// this thread, and its cause: each thread has its own, so that a failure
/// of the counting pass's second thread never stands for one of the first.
struct LastHostFailure {
  int error_number = 0;
  FailureCause cause;
};

thread_local LastHostFailure last_failure;

}  // namespace

void NoteFailureCause(int error_number, FailureCause cause) {
  last_failure.error_number = error_number;
  last_failure.cause = std::move(cause);
}

FailureCause HostFailureCause(int error_number) {
  if (error_number == 0 || error_number != last_failure.error_number) return {};
  return last_failure.cause;
}

std::string FailureReason(const FailureCause& cause) {
  if (!cause.own_reason.empty()) return cause.own_reason;
  return HostCodeWords(cause.host_code);
}

std::string FailureReason(int error_number) {
  return FailureReason(HostFailureCause(error_number));
}

void ForgetFailureReason() { NoteFailureCause(0, FailureCause{}); }

}  // namespace velkor::host
