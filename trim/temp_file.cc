#include "trim/temp_file.h"

#include <algorithm>

#include "numbers/text_to_integer.h"
#include "platform/clock.h"
#include "platform/log_site.h"
#include "trim/tail_copy.h"
#include "trim/tail_first.h"
#include "trim/temp_name.h"

namespace velkor {

namespace {

// Rounds of copying what writers appended meanwhile before giving up on a
// log that never stops growing.
constexpr int kMaxCopyRounds = 16;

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
  // A writer that holds the log now would go on writing to the old log
  // after the swap, most likely for longer than the old log is followed
  // there: the log is kept as it is instead. Where the host can wait for
  // such a writer to let go before the swap, it does, for run.wait_seconds
  // at most. Only the daemon, which is told to open the log again, may
  // hold it.
  if (trap.LastError() == kNoError)
    run.writer_held = !trap.Ok(run.daemon != nullptr
                                   ? run.daemon->CheckNoOtherWriter()
                                   : run.site->CheckNoOtherWriter(run.wait_seconds));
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
  // no outcome and are not recorded; the copy says how far it got. After a
  // failure it stops where the last one that went well ended: the old log
  // then keeps what the new one lacks.
  ErrorTrap ignored;
  host::CopiedPart done = tail.Part(copied);
  // The daemon is told to open the log again as soon as the log's name
  // denotes the new log: at the first copy after the swap (the first one
  // comes before it).
  bool told = run.daemon == nullptr;
  host::FileIdentity new_log;
  int64_t new_length = 0;
  if (!told && host::IdentifyOpenFile(out, &new_log, &new_length) != kNoError) told = true;
  auto copy_late = [&] {
    if (!told) {
      host::FileIdentity now;
      int64_t now_length = 0;
      if (run.site->IdentifyLogEntry(&now, &now_length) == kNoError && now == new_log) {
        told = true;
        // A daemon that cannot be told any more has ended: the follow sees
        // its writes end either way, so that changes nothing either.
        std::string not_told;
        run.daemon->Tell(&not_told);
      }
    }
    int64_t length = 0;
    if (done.stopped) return done;
    // A look at the length is made again before it counts as failed.
    if (host::FileLength(log, &length) != kNoError &&
        host::FileLength(log, &length) != kNoError) {
      done.stopped = true;
      return done;
    }
    // What would grow the log beyond all reason is not followed.
    length = std::min(length, GrowthLimit(run.counted_length));
    if (length <= copied) return done;
    if (!tail.Copy(ignored, log, out, copied, length)) {
      done.stopped = true;
      return done;
    }
    copied = length;
    done = tail.Part(copied);
    return done;
  };
  bool old_log_held = false;
  if (!trap.Ok(run.site->Replace(out, log, copy_late, run.wait_seconds, &old_log_held))) {
    host::CloseFile(out);
    host::CloseFile(log);
    console.WriteLine("Cannot update log while it is open!");
    trap.Ok(run.site->RemoveTemp());
    return false;
  }
  host::CloseFile(out);
  host::CloseFile(log);
  if (old_log_held) {
    // The log holds the kept lines, but a writer may still add to the old
    // log, which stays at its held name for a later run to copy back: the
    // update is not finished.
    run.old_log_held = true;
    trap.Record(kPermissionDenied);
    console.WriteLine("Cannot update log while it is open!");
    return false;
  }
  console.WriteLine("Log succesfully reduced!");
  return true;
}

}  // namespace velkor
