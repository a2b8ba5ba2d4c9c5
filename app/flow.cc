#include "app/flow.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/boxes.h"
#include "app/command_line.h"
#include "numbers/text_to_integer.h"
#include "platform/archive_file.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "trim/archive.h"
#include "trim/counting_pass.h"
#include "trim/held_log.h"
#include "trim/tail_first.h"
#include "trim/temp_file.h"
#include "trim/trim_run.h"
#include "trim/trimming_pass.h"

namespace velkor {
namespace {

/// A line of the console that names the archive: `what`, then " >", the
/// name and "<".
void WriteArchiveLine(Console& console, std::string_view what, std::string_view name) {
  console.Write(what);
  console.Write(" >");
  console.Write(console.SafeName(name));
  console.WriteLine("<");
}

/// Checks the daemon `request` names against the log of `run`, through a
/// read-only open of the log found; false with the reason in *reason.
bool CheckLogsDaemon(TrimRun& run, const host::DaemonSignal& request,
                     std::unique_ptr<host::Daemon>* daemon, std::string* reason) {
  host::FileNumber log = 0;
  if (!run.trap.Ok(run.site->OpenLog(host::OpenKind::kTextRead, &log))) {
    *reason = "the log cannot be opened again";
    const std::string host_reason = host::FailureReason(run.trap.LastCause());
    if (!host_reason.empty()) *reason += " (" + host_reason + ")";
    return false;
  }
  const bool checked = host::CheckDaemon(request, log, daemon, reason);
  run.trap.Ok(host::CloseFile(log));
  return checked;
}

}  // namespace

Outcome RunFlow(std::string_view delivered_tail, ErrorTrap& trap,
                Console& console, const FlowSettings& settings) {
  const std::string tail = MakeCommandTail(delivered_tail);
  if (tail.empty()) {
    for (const std::string& line : UsageLines()) console.WriteLine(line);
    return Outcome::kUsage;
  }
  console.WriteLine("");
  console.WriteLine("");

  const CommandWords words = SplitCommandTail(tail);
  int16_t days_to_keep = 0;
  trap.Ok(TextToInteger(words.DaysText, &days_to_keep));
  if (days_to_keep < 1) {
    console.WriteLine("Number of days incorrect!");
    return Outcome::kWrongCommandLine;
  }
  if (words.LogName.empty()) {
    console.WriteLine("No file specified!");
    return Outcome::kWrongCommandLine;
  }
  return TrimOneLog(words.LogName, days_to_keep, trap, console, settings).outcome;
}

LogReport TrimOneLog(std::string_view log_name, int16_t days_to_keep,
                     ErrorTrap& trap, Console& console,
                     const FlowSettings& settings) {
  LogReport report;
  report.archive_name = settings.archive;
  // A reason the host gave for an earlier log is none of this one's.
  host::ForgetFailureReason();
  // Right before each step that may end with a failure message: what the
  // failure was is noted when its message begins, before the steps after
  // the message (which clean up) record others.
  auto note_failure_at = [&](FailedStep step) {
    console.BeforeNextText([&report, &trap, step] {
      report.failed = step;
      report.error_number = trap.LastError();
      report.reason = host::FailureReason(trap.LastCause());
    });
  };
  auto fail = [&](Outcome outcome) {
    console.BeforeNextText(nullptr);
    report.outcome = outcome;
    return report;
  };
  // What was noted before a step that went well was no failure.
  auto succeed = [&](Outcome outcome) {
    console.BeforeNextText(nullptr);
    const int64_t caller_days = report.caller_days;
    report.failed = FailedStep::kNone;
    report.error_number = 0;
    report.reason.clear();
    report.caller_days = caller_days;
    report.outcome = outcome;
    return report;
  };

  // The log is found once; every later step goes to the file found here.
  std::unique_ptr<host::LogSite> site;
  host::FileNumber log = 0;
  if (trap.Ok(host::PinLog(log_name, &site)))
    trap.Ok(site->OpenLog(host::OpenKind::kTextRead, &log));
  if (trap.LastError() != kNoError) {
    note_failure_at(FailedStep::kNotFound);
    console.Write(console.SafeName(log_name));
    console.WriteLine(" not found!");
    return fail(Outcome::kFailed);
  }
  for (const std::string& line : BannerLines()) console.WriteLine(line);
  trap.Ok(host::CloseFile(log));

  TrimRun run(trap, console);
  run.site = site.get();
  run.log_name = std::string(log_name);
  run.days_to_keep = days_to_keep;
  run.with_options = settings.with_options;
  run.wait_seconds = settings.wait_seconds;
  report.held_name = HeldLogName(run);

  // What an earlier run left of an old log that a writer still held goes
  // back into the log before it is counted (a dry run changes nothing).
  if (!settings.dry_run) {
    note_failure_at(FailedStep::kHeldLeft);
    if (!FoldBackHeldLog(run)) return fail(Outcome::kFailed);
    console.BeforeNextText(nullptr);
  }

  // Only a kept progress stream shows every dropped line, and only a dry
  // run and an archive read them: otherwise the log is counted from its end.
  const ConsoleState& screen = console.State();
  const bool dropped_part_needed = settings.dry_run || !settings.archive.empty();
  const bool more_days =
      ChooseCountDirection(screen.Redirected && !screen.discarded, dropped_part_needed) ==
              CountDirection::kFromTheEnd
          ? CountFromTheEnd(run)
          : CountingPass(run);
  report.caller_days = run.caller_days;
  if (!more_days) {
    WriteNothingToTrim(run);
    if (run.with_options && NoTimeStampedLine(run)) {
      report.failed = FailedStep::kNoTimeStamp;
      return fail(Outcome::kFailed);
    }
    // A count cut short by a failure cannot tell that there was nothing to
    // trim: with options that is a failure, not a success.
    if (run.with_options && run.counting_failed) {
      report.failed = FailedStep::kReadThrough;
      report.error_number = trap.LastError();
      report.reason = host::FailureReason(trap.LastCause());
      return fail(Outcome::kFailed);
    }
    return succeed(Outcome::kNothingToTrim);
  }
  // The daemon is checked before anything changes (a dry run tells whether
  // it passes), and held from here on.
  std::unique_ptr<host::Daemon> daemon;
  if (!settings.daemon.pid_file.empty()) {
    std::string why;
    if (!CheckLogsDaemon(run, settings.daemon, &daemon, &why)) {
      ShowWholeCount(run);
      console.WriteLine("");
      WriteArchiveLine(console, "Cannot signal the daemon named by", settings.daemon.pid_file);
      report.failed = FailedStep::kDaemon;
      report.error_number = 0;
      report.reason = why;
      return fail(Outcome::kFailed);
    }
    run.daemon = daemon.get();
  }
  if (settings.dry_run) {
    note_failure_at(FailedStep::kReadThrough);
    KeptPart kept;
    if (!DryRun(run, &kept)) return fail(Outcome::kFailed);
    if (!settings.archive.empty())
      WriteArchiveLine(console, "The dropped lines would be added to", settings.archive);
    report.kept = kept;
    return succeed(Outcome::kDryRun);
  }
  note_failure_at(FailedStep::kTempFile);
  const bool prepared = PrepareTempFile(run);
  report.temp_name = run.temp_name;
  if (!prepared) {
    if (run.temp_made) report.failed = FailedStep::kReopen;
    return fail(Outcome::kFailed);
  }
  std::optional<DroppedArchive> archive;
  if (!settings.archive.empty()) {
    archive.emplace(settings.archive);
    if (!archive->Open(trap)) {
      note_failure_at(FailedStep::kArchive);
      archive->TakeBack();
      console.WriteLine("");
      WriteArchiveLine(console, "Cannot open the archive", archive->Name());
      // Nothing will fill the empty temporary file now.
      site->RemoveTemp();
      return fail(Outcome::kFailed);
    }
    run.archive = &*archive;
  }
  TrimmingPass(run);
  if (run.archive_failed) {
    note_failure_at(FailedStep::kArchive);
    WriteArchiveLine(console, "Cannot write the archive", archive->Name());
    archive->TakeBack();
    site->RemoveTemp();
    return fail(Outcome::kFailed);
  }
  note_failure_at(FailedStep::kNotReplaced);
  if (!ReplaceLog(run)) {
    // Trimmed, with the old log held: the dropped lines are gone from the
    // log, and the archive keeps them.
    if (run.old_log_held) {
      report.failed = FailedStep::kOldLogHeld;
      return fail(Outcome::kFailed);
    }
    // The log keeps the dropped lines, so the archive does not.
    if (archive) archive->TakeBack();
    if (run.writer_held && host::NamesWritersToSignal(report.reason))
      report.failed = FailedStep::kHeld;
    return fail(Outcome::kFailed);
  }
  return succeed(Outcome::kTrimmed);
}

void WriteNothingToTrim(const TrimRun& run) {
  Console& console = run.console;
  if (run.with_options && NoTimeStampedLine(run)) {
    console.WriteLine("No time-stamped line: not a caller log?");
  } else if (run.days_to_keep > run.caller_days) {
    console.WriteLine(
        "Number of days specified is greater then number of days in the log "
        "file!");
  } else if (run.days_to_keep == run.caller_days) {
    console.WriteLine(
        "Number of days specified is equal to the number of days in the log "
        "file!");
  }
}

void EndProgram(Console& console, int exit_status) {
  host::CloseAllFiles();
  console.Flush();
  std::exit(exit_status);
}

}  // namespace velkor
