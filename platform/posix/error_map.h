#ifndef VELKOR_PLATFORM_POSIX_ERROR_MAP_H_
#define VELKOR_PLATFORM_POSIX_ERROR_MAP_H_

#include <string>

#include "platform/file_operation.h"

namespace velkor::host::posix {

/// The operations of the host layer, which the map tells apart: the same
/// errno means different things to different operations.
using host::FileOperation;

/// The program's error number for `error_number` (an errno value)
/// met while doing `operation`. An errno that the map names no number for
/// in that operation gets the operation's number for any other refusal
/// (OtherRefusal). Never 0, except for kWritableCheck: there only a refusal
/// (read-only file system 70, not permitted 75) counts, and a check that
/// could not be made gives 0, leaving it to the operation that follows to
/// fail. The errno is noted as the failure's cause on the calling thread,
/// for the error trap that records the number (HostFailureCause).
int MapErrno(FileOperation operation, int error_number);

/// MapErrno for an open made with O_NOFOLLOW, which fails with ELOOP when
/// the name is a symbolic link: 75, the name is no regular file.
int MapNoFollowOpenErrno(FileOperation operation, int error_number);

/// Notes `number` as the calling thread's last failure turned into an error
/// number, with `reason` as its cause in place of an errno's words (a
/// refusal of the layer's own, which no errno describes, such as "held open
/// for writing by PID 42 (binkd)"), and returns `number`.
int FailWithReason(int number, std::string reason);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_ERROR_MAP_H_
