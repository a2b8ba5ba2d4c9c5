#ifndef VELKOR_PLATFORM_FAILURE_REASON_H_
#define VELKOR_PLATFORM_FAILURE_REASON_H_

#include <string>

namespace velkor::host {

/// The host's own words for a failure, such as "Permission denied": the
/// reason the host gave for the last failure that the layer turned into an
/// error number, when that number is `error_number`. Empty when the host
/// gave none for it (0, a number the program records itself, or a later
/// failure that the host did not report).
std::string FailureReason(int error_number);

/// Forgets the last failure's reason, so that no later FailureReason gives
/// it for a failure of the same number that the host did not report (a run
/// over the next log starts with none).
void ForgetFailureReason();

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FAILURE_REASON_H_
