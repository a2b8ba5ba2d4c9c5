#ifndef VELKOR_TRIM_TAIL_COPY_H_
#define VELKOR_TRIM_TAIL_COPY_H_

#include <cstdint>
#include <memory>

#include "blockio/line_mend.h"
#include "errors/error_trap.h"
#include "platform/files.h"
#include "platform/log_site.h"

namespace velkor {

/// Copies a stretch of a log onto the end of another file, as the line rule
/// would have written it (see LineRuleMend), through a buffer of its own:
/// each chunk is read into it, mended there and written from there. Its
/// state carries over from one copy to the next, as the log grows while it
/// is replaced.
class TailCopy {
 public:
  /// `mend`: the line rule where the copy before this one stopped.
  explicit TailCopy(const LineRuleMend& mend);

  /// Copies the log's bytes from `from` up to `to` (the log open as `log`,
  /// positioned at `from`) onto the file open as `out`. Returns false on a
  /// failure, which is recorded.
  bool Copy(ErrorTrap& trap, host::FileNumber log, host::FileNumber out,
            int64_t from, int64_t to);

  /// How much of the log the other file holds once the copies reached
  /// `copied`: a Ctrl-Z held back there is not in it yet.
  host::CopiedPart Part(int64_t copied) const;

 private:
  LineRuleMend mend_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace velkor

#endif  // VELKOR_TRIM_TAIL_COPY_H_
