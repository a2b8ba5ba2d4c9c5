#include "trim/temp_file.h"

#include <algorithm>

#include "numbers/text_to_integer.h"
#include "platform/clock.h"
#include "platform/log_site.h"
#include "trim/temp_name.h"

namespace velkor {

namespace {

constexpr char kCtrlZ = 26;
constexpr int32_t kCopyChunk = 64 * 1024;
// Rounds of copying what writers appended meanwhile before giving up on a
// log that never stops growing.
constexpr int kMaxCopyRounds = 16;

/// Copies what follows the last line the trimming pass handed out onto the
/// end of the temporary file, as the line rule would have written it: the
/// byte after a CR becomes its LF, whatever it is, and a Ctrl-Z that is the
/// log's very last byte (the end-of-file mark of DOS tools) is held back
/// until more follows. Its state carries over from one copy to the next, as
/// the log grows while it is replaced.
class TailCopy {
 public:
  /// `after_cr_written`: the last line handed out ended at a CR that was
  /// the log's last byte, so its LF is in the temporary file already and
  /// the byte that follows it in the log is to be dropped.
  explicit TailCopy(bool after_cr_written) : drop_next_(after_cr_written) {}

  /// Copies the log's bytes from `from` up to `to` (the log open as `log`,
  /// positioned at `from`) onto the file open as `out`. Returns false on a
  /// failure, which is recorded.
  bool Copy(ErrorTrap& trap, host::FileNumber log, host::FileNumber out,
            int64_t from, int64_t to) {
    while (from < to) {
      const int32_t want =
          static_cast<int32_t>(std::min<int64_t>(kCopyChunk, to - from));
      const char* data = nullptr;
      int32_t got = 0;
      if (!trap.Ok(host::ReadBlock(log, want, &data, &got))) return false;
      if (got < want) {
        trap.Record(kDeviceIoError);  // shorter than its length said
        return false;
      }
      from += got;
      if (!Mend(trap, out, std::string_view(data, static_cast<size_t>(got)),
                from == to))
        return false;
    }
    // A CR that ends what there is now ends its line: its LF goes in now,
    // and the byte that may follow it later is the one the rule skips.
    if (after_cr_) {
      after_cr_ = false;
      drop_next_ = true;
      return trap.Ok(host::WriteBlock(out, "\n", 1));
    }
    return true;
  }

 private:
  bool Mend(ErrorTrap& trap, host::FileNumber out, std::string_view bytes,
            bool ends_range) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (drop_next_) {
        drop_next_ = false;
        ++i;
        continue;
      }
      if (after_cr_) {
        after_cr_ = false;
        ++i;
        if (!trap.Ok(host::WriteBlock(out, "\n", 1))) return false;
        continue;
      }
      if (held_ctrl_z_) {
        held_ctrl_z_ = false;
        if (!trap.Ok(host::WriteBlock(out, "\x1a", 1))) return false;
      }
      // A run up to and with the next CR goes as it stands.
      const size_t cr = bytes.find('\r', i);
      size_t end = cr == std::string_view::npos ? bytes.size() : cr + 1;
      after_cr_ = cr != std::string_view::npos;
      if (!after_cr_ && ends_range && bytes[end - 1] == kCtrlZ) {
        --end;
        held_ctrl_z_ = true;
      }
      if (end > i &&
          !trap.Ok(host::WriteBlock(out, bytes.data() + i, end - i)))
        return false;
      i = after_cr_ ? end : bytes.size();
    }
    return true;
  }

  bool drop_next_;
  bool after_cr_ = false;
  bool held_ctrl_z_ = false;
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
  if (!trap.Ok(host::OpenForTextRead(run.LogTarget, log))) return;
  host::FileIdentity identity;
  int64_t length = 0;
  if (!trap.Ok(host::IdentifyOpenFile(*log, &identity, &length))) return;
  if (!(identity == run.counted_identity)) {
    trap.Record(kPermissionDenied);
    return;
  }
  host::FileNumber& out = *out_number;
  if (!trap.Ok(host::OpenForExtend(run.TempName, &out))) return;
  // Owner and mode first: changing them later would make the last sync,
  // right before the swap, slow.
  if (!trap.Ok(host::AdoptLogOwnerAndMode(out))) return;
  *copied = run.consumed;
  bool settled = false;
  if (trap.Ok(host::MovePosition(*log, *copied))) {
    for (int round = 0; round < kMaxCopyRounds; ++round) {
      if (!trap.Ok(host::IdentifyOpenFile(*log, &identity, &length))) break;
      if (length < *copied) {
        trap.Record(kDeviceIoError);  // rewritten shorter meanwhile
        break;
      }
      if (!tail->Copy(trap, *log, out, *copied, length)) break;
      *copied = length;
      if (!trap.Ok(host::SyncFile(out))) break;
      // Still the same file under the log's name, and no longer?
      host::FileIdentity now;
      int64_t now_length = 0;
      if (!trap.Ok(host::IdentifyFile(run.LogTarget, &now, &now_length))) break;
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
  run.TempName = LogDirectory(run.LogTarget) + TempBaseName(seconds);

  trap.Clear();
  host::FileNumber temp = 0;
  trap.Ok(host::CreateTempFile(run.TempName, &temp));
  if (trap.LastError() != kNoError) {
    console.ConsoleWrite("DOS ERROR #");
    console.ConsoleWriteNumberLine(trap.LastError());
    console.ConsoleWrite("I cannot open >");
    console.ConsoleWrite(run.TempName);
    console.ConsoleWriteLine("<");
    return false;
  }
  trap.Ok(host::CloseFile(temp));

  host::FileNumber log = 0;
  trap.Ok(host::OpenForTextRead(run.LogName, &log));
  if (trap.LastError() != kNoError) {
    console.ConsoleWrite("Cannot open ");
    console.ConsoleWriteLine(run.LogName);
    // Nothing will fill the empty temporary file now; leave no litter.
    host::DeleteFiles(run.TempName);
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
  if (trap.LastError() == kNoError) trap.Ok(host::CheckDeletable(run.LogTarget));
  // A writer that keeps the old log open would go on writing to it, and
  // its later entries would be lost with it.
  if (trap.LastError() == kNoError) trap.Ok(host::CheckLogHasNoOtherWriter());
  // The last copy of appended entries comes right before the replacement,
  // so that the moment in which a new entry could still miss it is short.
  host::FileNumber log = 0;
  host::FileNumber out = 0;
  int64_t copied = 0;
  TailCopy tail(run.consumed_after_cr);
  if (trap.LastError() == kNoError)
    CompleteTempFile(run, &tail, &log, &copied, &out);

  if (trap.LastError() != kNoError) {
    host::CloseFile(out);
    host::CloseFile(log);
    console.ConsoleWriteLine("Cannot update log while it is open!");
    // Refused while the log exists, so the log stays as it was; a log that
    // vanished meanwhile is replaced by the kept lines.
    trap.Ok(host::RenameFile(run.TempName, run.LogName));
    trap.Ok(host::DeleteFiles(run.TempName));
    return false;
  }
  // What writers still put into the old log after the swap goes to the new
  // one too. The replacement is made by then: failures of that copy change
  // no outcome and are not recorded.
  ErrorTrap ignored;
  auto copy_late = [&] {
    int64_t length = 0;
    if (host::FileLength(log, &length) != kNoError || length <= copied) return;
    if (tail.Copy(ignored, log, out, copied, length)) copied = length;
  };
  if (!trap.Ok(host::ReplaceLogBy(out, log, copy_late))) {
    host::CloseFile(out);
    host::CloseFile(log);
    console.ConsoleWriteLine("Cannot update log while it is open!");
    trap.Ok(host::DeleteFiles(run.TempName));
    return false;
  }
  host::CloseFile(out);
  host::CloseFile(log);
  console.ConsoleWriteLine("Log succesfully reduced!");
  return true;
}

}  // namespace velkor
