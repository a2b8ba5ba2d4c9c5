#ifndef VELKOR_PLATFORM_FAILURE_REASON_H_
#define VELKOR_PLATFORM_FAILURE_REASON_H_

#include <cstdint>
#include <string>

#include "errors/failure_cause.h"

namespace velkor::host {

/// The cause of the failure that the host layer last turned into an error
/// number on the calling thread, when that number is `error_number`; empty
/// otherwise (0, a number the program records itself, or a later failure
/// of the host's that gave another number). The source of causes for the
/// program's error traps: a trap takes the cause when it records the
/// failure, so no later failure, nor one on another thread, changes it.
FailureCause HostFailureCause(int error_number);

/// The host's own words for `cause`, such as "Permission denied": its
/// reason of the layer's own when it has one, else the words for its host
/// code; empty for an empty cause.
std::string FailureReason(const FailureCause& cause);

/// FailureReason of HostFailureCause(error_number): the words for the
/// host's last failure on the calling thread, when it gave that number.
std::string FailureReason(int error_number);

/// Forgets the calling thread's last failure, so that no later record of
/// the same number that the host did not report takes its cause (a run
/// over the next log starts with none).
void ForgetFailureReason();

/// For the hosts' error maps: notes that the failure just met on the
/// calling thread, with `cause`, became `error_number`.
void NoteFailureCause(int error_number, FailureCause cause);

/// The host's words for its code `host_code` (strerror on POSIX,
/// FormatMessage on Windows); empty for 0. Each host's error map has it.
std::string HostCodeWords(int64_t host_code);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FAILURE_REASON_H_
