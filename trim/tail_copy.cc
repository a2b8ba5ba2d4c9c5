/*
 * Moves a byte range of the log to another file by reading, mending and writing chunk by chunk,
 * passing over long holes. One mend_ serves successive chunks and calls, so ranges must be copied
 * in log order, each starting where the last one ended.
 */
#include "trim/tail_copy.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "blockio/log_reader.h"

namespace velkor {
namespace {

constexpr size_t kCopyChunk = 64 * 1024;

}  // namespace

TailCopy::TailCopy(const LineRuleMend& mend)
    : mend_(mend), buffer_(new (std::nothrow) char[kCopyChunk + 2]) {}

bool TailCopy::Copy(ErrorTrap& trap, host::FileNumber log, host::FileNumber out,
                    int64_t from, int64_t to) {
  if (!buffer_) {
    trap.Record(kOutOfMemory);
    return false;
  }
  char* const data = buffer_.get() + 1;  // a spare byte on either side
  // Runs once even when from equals to, so that End is still told the range is finished.
  do {
    // A hole of the log is not read: its first zero bytes are mended and
    // written like any others, the rest stays a hole.
    int64_t data_at = from;
    int64_t data_end = to;
    // If the lookup fails, the bytes are taken as data and read normally.
    if (host::FindData(log, from, &data_at, &data_end) != kNoError) data_at = from;
    data_at = std::clamp(data_at, from, to);
    const bool hole = data_at - from > static_cast<int64_t>(kCopyChunk);
    const size_t want = hole ? LogReader::kHoleLeadBytes
                             : static_cast<size_t>(std::min<int64_t>(
                                   static_cast<int64_t>(kCopyChunk), to - from));
    size_t got = 0;
    if (hole) {
      std::memset(data, 0, want);
      got = want;
    } else if (want > 0 && !trap.Ok(host::ReadBlockInto(log, data, want, &got))) {
      return false;
    }
    if (got < want) {
      trap.Record(kDeviceIoError);  // shorter than its length said
      return false;
    }
    const int64_t before = from;
    from += static_cast<int64_t>(got);
    mend_.MendAll(data, mend_.Begin(data, got), got);
    const char* end = mend_.End(data, got, from == to);
    const char* begin = mend_.WriteBegin();
    if (end > begin &&
        !trap.Ok(host::WriteBlock(out, begin, static_cast<size_t>(end - begin))))
      return false;
    if (hole) {
      // Nothing was read from the hole, so the log skips all of it, while the output grows only by
      // what follows the lead bytes: a 1,000,000-byte hole adds 1,000,000 less kHoleLeadBytes.
      if (!trap.Ok(host::MovePosition(log, data_at - before)) ||
          !trap.Ok(host::ExtendWithZeros(out, data_at - from)))
        return false;
      from = data_at;
    }
  } while (from < to);
  return true;
}

host::CopiedPart TailCopy::Part(int64_t copied) const {
  host::CopiedPart part;
  // With 500 bytes copied and a Ctrl-Z held, this gives 499.
  part.bytes = mend_.HoldsCtrlZ() ? copied - 1 : copied;
  part.after_cr = mend_.DropsNext();
  return part;
}

}  // namespace velkor
