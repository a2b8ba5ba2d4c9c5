#include "trim/temp_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "numbers/text_to_integer.h"
#include "platform/clock.h"
#include "platform/log_site.h"
#include "trim/tail_first.h"
#include "trim/temp_name.h"

namespace velkor {

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
// Rounds of copying what writers appended meanwhile before giving up on a
// log that never stops growing.
constexpr int kMaxCopyRounds = 16;

/// Copies what follows the part the trimming pass copied onto the end of
/// the temporary file, as the line rule would have written it (see
/// LineRuleMend), through a buffer of its own: each chunk is read into it,
/// mended there and written from there. Its state carries over from one
/// copy to the next, as the log grows while it is replaced.
class TailCopy {
 public:
  /// `mend`: the line rule where the trimming pass stopped.
  explicit TailCopy(const LineRuleMend& mend)
      : mend_(mend), buffer_(new (std::nothrow) char[kCopyChunk + 2]) {}

  /// Copies the log's bytes from `from` up to `to` (the log open as `log`,
  /// positioned at `from`) onto the file open as `out`. Returns false on a
  /// failure, which is recorded.
  bool Copy(ErrorTrap& trap, host::FileNumber log, host::FileNumber out,
            int64_t from, int64_t to) {
    if (!buffer_) {
      trap.Record(kOutOfMemory);
      return false;
    }
    char* const data = buffer_.get() + 1;  // a spare byte on either side
    do {
      // A hole of the log is not read: its first zero bytes are mended and
      // written like any others, the rest stays a hole.
      int64_t data_at = from;
      int64_t data_end = to;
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
        if (!trap.Ok(host::MovePosition(log, data_at - before)) ||
            !trap.Ok(host::ExtendWithZeros(out, data_at - from)))
          return false;
        from = data_at;
      }
    } while (from < to);
    return true;
  }

 private:
  LineRuleMend mend_;
  std::unique_ptr<char[]> buffer_;
};

/// Makes the temporary file hold the whole log from the first kept line
/// on: the unterminated final piece and whatever writers appended since the
/// trimming pass read the log. Repeats while the log keeps growing, then
/// checks that the log is still the file that was counted. Leaves `*log`
/// open on the log (for the entries that arrive during the replacement),
/// `*out` open on the temporary file (the program's only open of it) and
/// `*copied` at the log length the temporary file matches.
void CompleteTempFile(TrimRun& run, TailCopy* tail, host::FileNumber* log,
                      int64_t* copied, host::FileNumber* out_number) {
  ErrorTrap& trap = run.trap;
  if (!(run.reader.IdentityAtOpen() == run.counted_identity)) {
    trap.Record(kPermissionDenied);  // the log was swapped between passes
    return;
  }
  if (!trap.Ok(run.site->OpenLog(host::OpenKind::kTextRead, log))) return;
  host::FileIdentity identity;
  int64_t length = 0;
  if (!trap.Ok(host::IdentifyOpenFile(*log, &identity, &length))) return;
  if (!(identity == run.counted_identity)) {
    trap.Record(kPermissionDenied);
    return;
  }
  host::FileNumber& out = *out_number;
  if (!trap.Ok(run.site->OpenTemp(host::OpenKind::kExtend, &out))) return;
  // Owner and mode first: changing them later would make the last sync,
  // right before the swap, slow.
  if (!trap.Ok(run.site->AdoptOwnerAndMode(out))) return;
  *copied = run.consumed;
  bool settled = false;
  if (trap.Ok(host::MovePosition(*log, *copied))) {
    for (int round = 0; round < kMaxCopyRounds; ++round) {
      if (!trap.Ok(host::IdentifyOpenFile(*log, &identity, &length))) break;
      if (length < *copied) {
        trap.Record(kDeviceIoError);  // rewritten shorter meanwhile
        break;
      }
      if (length > GrowthLimit(run.counted_length)) {
        trap.Record(kPermissionDenied);  // grown beyond all reason meanwhile
        break;
      }
      if (!tail->Copy(trap, *log, out, *copied, length)) break;
      *copied = length;
      if (!trap.Ok(host::SyncFile(out))) break;
      // Still the same file under the log's name, and no longer?
      host::FileIdentity now;
      int64_t now_length = 0;
      if (!trap.Ok(run.site->IdentifyLogEntry(&now, &now_length))) break;
      if (!(now == run.counted_identity)) {
        trap.Record(kPermissionDenied);
        break;
      }
      if (now_length == *copied) {
        settled = true;
        break;
      }
    }
    if (!settled && trap.LastError() == kNoError)
      trap.Record(kPermissionDenied);  // it never stopped growing
  }
}

}  // namespace

bool PrepareTempFile(TrimRun& run) {
  ErrorTrap& trap = run.trap;
  Console& console = run.console;

  const std::string time = TimeOfDay(host::ReadClock());
  int16_t seconds = 0;
  trap.Ok(TextToInteger(std::string_view(time).substr(6, 2), &seconds));
  // A log reached through a symbolic link is trimmed where it really lies.
  std::string directory = LogDirectory(run.site->RealName());
  // A name as given has no directory for the working one.
  if (run.with_options && directory == ".\\") directory.clear();
  run.temp_name = directory + TempBaseName(seconds);

  trap.Clear();
  host::FileNumber temp = 0;
  trap.Ok(run.site->CreateTemp(run.temp_name, &temp));
  if (trap.LastError() != kNoError) {
    ShowWholeCount(run);
    console.Write("DOS ERROR #");
    console.WriteNumberLine(trap.LastError());
    console.Write("I cannot open >");
    console.Write(console.SafeName(run.temp_name));
    console.WriteLine("<");
    return false;
  }
  run.temp_made = true;
  trap.Ok(host::CloseFile(temp));

  host::FileNumber log = 0;
  trap.Ok(run.site->OpenLog(host::OpenKind::kTextRead, &log));
  if (trap.LastError() != kNoError) {
    ShowWholeCount(run);
    console.Write("Cannot open ");
    console.WriteLine(console.SafeName(run.log_name));
    // Nothing will fill the empty temporary file now; leave no litter.
    run.site->RemoveTemp();
    return false;
  }
  trap.Ok(host::CloseFile(log));
  return true;
}

bool ReplaceLog(TrimRun& run) {
  ErrorTrap& trap = run.trap;
  Console& console = run.console;

  // The failures of the counting pass were cleared with the rest before the
  // temporary file was made; a count cut short by one still keeps the log.
  if (trap.LastError() == kNoError && run.counting_failed)
    trap.Record(kDeviceIoError);
  if (trap.LastError() == kNoError) trap.Ok(run.site->CheckReplaceable());
  // A writer that keeps the old log open would go on writing to it, and
  // its later entries would be lost with it.
  if (trap.LastError() == kNoError) trap.Ok(run.site->CheckNoOtherWriter());
  // The last copy of appended entries comes right before the replacement,
  // so that the moment in which a new entry could still miss it is short.
  host::FileNumber log = 0;
  host::FileNumber out = 0;
  int64_t copied = 0;
  TailCopy tail(run.mend);
  if (trap.LastError() == kNoError)
    CompleteTempFile(run, &tail, &log, &copied, &out);

  if (trap.LastError() != kNoError) {
    host::CloseFile(out);
    host::CloseFile(log);
    console.WriteLine("Cannot update log while it is open!");
    // The log stays as it was, wherever it is now. Nothing is put at its
    // name, not even where it went meanwhile: what is there now (or its
    // absence) is no longer the log that was counted. The kept lines go.
    trap.Ok(run.site->RemoveTemp());
    return false;
  }
  // What writers still put into the old log after the swap goes to the new
  // one too. The replacement is made by then: failures of that copy change
  // no outcome and are not recorded.
  ErrorTrap ignored;
  auto copy_late = [&] {
    int64_t length = 0;
    if (host::FileLength(log, &length) != kNoError) return;
    // What would grow the log beyond all reason is not followed.
    length = std::min(length, GrowthLimit(run.counted_length));
    if (length <= copied) return;
    if (tail.Copy(ignored, log, out, copied, length)) copied = length;
  };
  if (!trap.Ok(run.site->Replace(out, log, copy_late))) {
    host::CloseFile(out);
    host::CloseFile(log);
    console.WriteLine("Cannot update log while it is open!");
    trap.Ok(run.site->RemoveTemp());
    return false;
  }
  host::CloseFile(out);
  host::CloseFile(log);
  console.WriteLine("Log succesfully reduced!");
  return true;
}

}  // namespace velkor
