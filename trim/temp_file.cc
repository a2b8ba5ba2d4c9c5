#include "trim/temp_file.h"

#include "app/text_to_integer.h"
#include "trim/temp_name.h"

namespace velkor {

namespace {

constexpr char kCtrlZ = 26;
constexpr int32_t kCopyChunk = 64 * 1024;
// Rounds of copying what writers appended meanwhile before giving up on a
// log that never stops growing.
constexpr int kMaxCopyRounds = 16;
// How the old log is watched after the swap: kLateEntryPolls looks, one
// every kLateEntryPollUs (20 ms in all), then as long again while another
// program still holds it, kLateWriterWaits times at most (about 1 s).
constexpr int kLateEntryPolls = 400;
constexpr int kLateEntryPollUs = 50;
constexpr int kLateWriterWaits = 50;

/// Copies the log's bytes from `from` up to `to` onto the end of the file
/// open as `out`, holding back a Ctrl-Z that is the log's very last byte
/// (the end-of-file mark of DOS tools). Returns false on a failure, which
/// is recorded.
bool CopyRange(ErrorTrap& trap, host::FileNumber log, host::FileNumber out,
               int64_t from, int64_t to, bool* held_ctrl_z) {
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
    if (*held_ctrl_z) {
      if (!trap.Ok(host::WriteBlock(out, "\x1a", 1))) return false;
      *held_ctrl_z = false;
    }
    int32_t keep = got;
    if (from + got == to && data[got - 1] == kCtrlZ) {
      --keep;
      *held_ctrl_z = true;
    }
    if (keep > 0 && !trap.Ok(host::WriteBlock(out, data, keep))) return false;
    from += got;
  }
  return true;
}

/// Makes the temporary file hold the whole log from the first kept line
/// on: the unterminated final piece and whatever writers appended since the
/// trimming pass read the log. Repeats while the log keeps growing, then
/// checks that the log is still the file that was counted. Leaves `*log`
/// open on the log (for the entries that arrive during the replacement)
/// and `*copied` at the log length the temporary file matches.
void CompleteTempFile(TrimRun& run, host::FileNumber* log, int64_t* copied) {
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
  // Owner and mode first: changing them later would make the last sync,
  // right before the swap, slow.
  if (!trap.Ok(host::AdoptOwnerAndMode(run.TempName, run.LogTarget))) return;
  host::FileNumber out = 0;
  if (!trap.Ok(host::OpenForExtend(run.TempName, &out))) return;
  *copied = run.consumed;
  bool held_ctrl_z = false;
  bool settled = false;
  if (trap.Ok(host::MovePosition(*log, *copied))) {
    for (int round = 0; round < kMaxCopyRounds; ++round) {
      if (!trap.Ok(host::IdentifyOpenFile(*log, &identity, &length))) break;
      if (length < *copied) {
        trap.Record(kDeviceIoError);  // rewritten shorter meanwhile
        break;
      }
      if (!CopyRange(trap, *log, out, *copied, length, &held_ctrl_z)) break;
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
  trap.Ok(host::CloseFile(out));
}

/// Entries that a writer put into the old log after the last check and
/// before the replacement would be lost with it: a writer that opened the
/// old log just before the swap still writes there. Watch the old log for
/// a while and append what arrives to the new log at once, so that it keeps
/// its place before that writer's next entry (which goes to the new log);
/// then wait, a little longer, until no other program holds the old log.
/// The replacement has been made already, so failures here change no
/// outcome and are not recorded.
void CopyLateEntries(TrimRun& run, host::FileNumber log, int64_t copied) {
  host::FileNumber out = 0;
  if (host::OpenForExtend(run.LogTarget, &out) != kNoError) return;
  ErrorTrap ignored;
  bool held_ctrl_z = false;
  auto copy_new_bytes = [&] {
    int64_t length = 0;
    if (host::FileLength(log, &length) != kNoError || length <= copied) return;
    if (CopyRange(ignored, log, out, copied, length, &held_ctrl_z)) copied = length;
  };
  auto watch = [&](int polls) {
    for (int i = 0; i < polls; ++i) {
      copy_new_bytes();
      host::PauseMicroseconds(kLateEntryPollUs);
    }
    copy_new_bytes();
  };
  watch(kLateEntryPolls);
  host::FileIdentity old_log;
  int64_t length = 0;
  if (host::IdentifyOpenFile(log, &old_log, &length) == kNoError) {
    for (int wait = 0; wait < kLateWriterWaits; ++wait) {
      if (host::CheckNotOpenForWritingElsewhere(old_log) == kNoError) break;
      watch(kLateEntryPolls);
    }
  }
  host::SyncFile(out);
  host::CloseFile(out);
}

/// A run that was killed leaves its temporary file behind, under one of the
/// 60 names the clock gives. Remove those beside ours; what cannot be
/// removed stays, and no failure is recorded for it.
void RemoveLeftovers(const std::string& temp_name) {
  const std::string directory = LogDirectory(temp_name);
  for (int seconds = 0; seconds < 60; ++seconds) {
    const std::string other = directory + TempBaseName(seconds);
    if (other != temp_name) host::DeleteFile(other);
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
  trap.Ok(host::OpenForWriteTruncate(run.TempName, &temp));
  if (trap.LastError() != kNoError) {
    console.ConsoleWrite("DOS ERROR #");
    console.ConsoleWriteNumberLine(trap.LastError());
    console.ConsoleWrite("I cannot open >");
    console.ConsoleWrite(run.TempName);
    console.ConsoleWriteLine("<");
    return false;
  }
  trap.Ok(host::CloseFile(temp));
  RemoveLeftovers(run.TempName);

  host::FileNumber log = 0;
  trap.Ok(host::OpenForTextRead(run.LogName, &log));
  if (trap.LastError() != kNoError) {
    console.ConsoleWrite("Cannot open ");
    console.ConsoleWriteLine(run.LogName);
    // Nothing will fill the empty temporary file now; leave no litter.
    host::DeleteFile(run.TempName);
    return false;
  }
  trap.Ok(host::CloseFile(log));
  return true;
}

void ReplaceLog(TrimRun& run) {
  ErrorTrap& trap = run.trap;
  Console& console = run.console;

  if (trap.LastError() == kNoError) trap.Ok(host::CheckDeletable(run.LogTarget));
  if (trap.LastError() == kNoError)
    trap.Ok(host::CheckNotOpenForWritingElsewhere(run.LogTarget));
  // The last copy of appended entries comes right before the replacement,
  // so that the moment in which a new entry could still miss it is short.
  host::FileNumber log = 0;
  int64_t copied = 0;
  if (trap.LastError() == kNoError) CompleteTempFile(run, &log, &copied);

  if (trap.LastError() != kNoError) {
    host::CloseFile(log);
    console.ConsoleWriteLine("Cannot update log while it is open!");
    // Refused while the log exists, so the log stays as it was; a log that
    // vanished meanwhile is replaced by the kept lines.
    trap.Ok(host::RenameFile(run.TempName, run.LogName));
    trap.Ok(host::DeleteFile(run.TempName));
    return;
  }
  if (!trap.Ok(host::ReplaceFile(run.TempName, run.LogTarget))) {
    host::CloseFile(log);
    console.ConsoleWriteLine("Cannot update log while it is open!");
    trap.Ok(host::DeleteFile(run.TempName));
    return;
  }
  CopyLateEntries(run, log, copied);
  host::CloseFile(log);
  host::SyncDirectoryOf(run.LogTarget);
  console.ConsoleWriteLine("Log succesfully reduced!");
}

}  // namespace velkor
