#ifndef VELKOR_ERRORS_ERROR_TRAP_H_
#define VELKOR_ERRORS_ERROR_TRAP_H_

#include <cstdint>

#include "errors/error_numbers.h"

namespace velkor {

/// The program-wide error trap. Failures are recorded, never propagated: every
/// operation that can fail returns a status (0 or an error number), and the
/// calling step passes it through Ok(), which stores a failure in LastError
/// and tells the step to skip the rest of itself:
///
///   if (!trap.Ok(host::ReadBlock(...))) return;   // rest of the step skipped
///
/// Execution then goes on with the caller's next step. Nothing is written to
/// the console.
class ErrorTrap {
 public:
  /// The number of the most recent failure since start-up or since Clear(),
  /// or 0 when none was recorded.
  int16_t LastError() const { return last_error_; }

  /// Records a failure: a later one overwrites an earlier one.
  void Record(int16_t number) {
    last_error_ = number;
    ++failures_;
  }

  /// How many failures were recorded since start-up (Clear() keeps the
  /// count): a step compares it before and after to tell whether anything
  /// in between failed.
  int64_t Failures() const { return failures_; }

  /// Returns true when `status` is 0; otherwise records it and returns false.
  bool Ok(int status) {
    if (status == kNoError) return true;
    Record(static_cast<int16_t>(status));
    return false;
  }

  /// Forgets the recorded failure. The flow does this exactly once, just
  /// before the temporary file is created.
  void Clear() { last_error_ = kNoError; }

 private:
  int16_t last_error_ = kNoError;
  int64_t failures_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_ERRORS_ERROR_TRAP_H_
