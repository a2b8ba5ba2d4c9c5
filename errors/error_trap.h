#ifndef VELKOR_ERRORS_ERROR_TRAP_H_
#define VELKOR_ERRORS_ERROR_TRAP_H_

#include <cstdint>
#include <utility>

#include "errors/error_numbers.h"
#include "errors/failure_cause.h"

namespace velkor {

/// The program-wide error trap. Failures are recorded, never propagated: every
/// operation that can fail returns a status (0 or an error number), and the
/// calling step passes it through Ok(), which stores a failure in LastError
/// and tells the step to skip the rest of itself:
///
///   if (!trap.Ok(host::ReadBlockInto(...))) return;   // rest of the step skipped
///
/// Execution then goes on with the caller's next step. Nothing is written to
/// the console.
///
/// A trap given a source of causes keeps, with the number, what the host
/// knew of the failure when it recorded it, so that neither a later failure
/// that nobody records nor one on another thread changes it.
class ErrorTrap {
 public:
  /// A trap that keeps the numbers only: its causes stay empty.
  ErrorTrap() = default;

  /// A trap that asks `source` for the cause of each failure it records.
  explicit ErrorTrap(FailureCauseSource source) : source_(source) {}

  /// The number of the most recent failure since start-up or since Clear(),
  /// or 0 when none was recorded.
  int16_t LastError() const { return last_error_; }

  /// What the host knew of the failure LastError() names, as it was when
  /// the trap recorded it; empty when it knew nothing, or none is recorded.
  const FailureCause& LastCause() const { return last_cause_; }

  /// The source this trap asks for causes (nullptr when it has none), for a
  /// trap of another thread that passes its failure on to this one.
  FailureCauseSource CauseSource() const { return source_; }

  /// Records a failure with the cause the source gives for its number: a
  /// later one overwrites an earlier one.
  void Record(int16_t number) {
    Record(number, source_ != nullptr ? source_(number) : FailureCause{});
  }

  /// Records a failure whose cause is known already, such as one that
  /// another trap recorded.
  void Record(int16_t number, FailureCause cause) {
    last_error_ = number;
    last_cause_ = std::move(cause);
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

  /// Forgets the recorded failure and its cause. The flow does this exactly
  /// once, just before the temporary file is created.
  void Clear() {
    last_error_ = kNoError;
    last_cause_ = FailureCause{};
  }

 private:
  FailureCauseSource source_ = nullptr;
  int16_t last_error_ = kNoError;
  FailureCause last_cause_;
  int64_t failures_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_ERRORS_ERROR_TRAP_H_
