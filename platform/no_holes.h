#ifndef VELKOR_PLATFORM_NO_HOLES_H_
#define VELKOR_PLATFORM_NO_HOLES_H_

#include <cstdint>

#include "platform/files.h"

// FindData and ExtendWithZeros for a host whose files have no holes that
// it can report or make: built on the other operations of platform/files.h.
namespace velkor::host {

/// FindData where everything from `at` to the end is data.
int FindDataWithoutHoles(FileNumber number, int64_t at, int64_t* data_start,
                         int64_t* data_end);

/// ExtendWithZeros by writing the zero bytes, a buffer of them at a time.
int ExtendByWritingZeros(FileNumber number, int64_t count);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_NO_HOLES_H_
