#ifndef VELKOR_TRIM_TRIM_RUN_H_
#define VELKOR_TRIM_TRIM_RUN_H_

#include <cstdint>
#include <string>

#include "blockio/line_mend.h"
#include "blockio/log_reader.h"
#include "blockio/temp_writer.h"
#include "console/console.h"
#include "errors/error_trap.h"
#include "platform/daemon.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "trim/day_line_counts.h"

namespace velkor {

/// The most bytes a log may grow by while it is trimmed beyond the
/// `counted_length` bytes it had when it was counted: as many again, and
/// 64 MiB at least. A log that grows further is kept as it was, not
/// followed: where the file system cannot tell its holes, a log made huge
/// by a hole meanwhile would otherwise be read for years.
inline int64_t GrowthLimit(int64_t counted_length) {
  constexpr int64_t kLeastGrowth = 64 << 20;
  const int64_t growth = counted_length > kLeastGrowth ? counted_length : kLeastGrowth;
  return counted_length > INT64_MAX - growth ? INT64_MAX : counted_length + growth;
}

class DroppedArchive;

/// The state that the passes over one log share, from the counting pass to
/// the replacement of the log.
struct TrimRun {
  TrimRun(ErrorTrap& t, Console& c) : trap(t), console(c), reader(t), writer(t) {}

  ErrorTrap& trap;
  Console& console;
  LogReader reader;
  TempWriter writer;

  // The log as PinLog found it: every open of the log and of the temporary
  // file goes through it.
  host::LogSite* site = nullptr;
  std::string log_name;  // what the messages show: upper-cased as typed; as given with options
  int16_t days_to_keep = 0;
  int64_t caller_days = 0;
  std::string temp_name;  // what the messages show of the temporary file
  bool temp_made = false;  // the temporary file was created by this run

  // The run was given options: a name without a directory gets a temporary
  // file named without one, and a log with bytes but no time-stamped line
  // is not taken for a log with nothing to trim.
  bool with_options = false;

  host::FileIdentity counted_identity;  // the log as the counting pass saw it
  // A failure while the log was counted: the count may be short, so the log
  // must not be replaced by what the trimming pass makes of it.
  bool counting_failed = false;
  int64_t consumed = 0;  // log bytes the trimming pass copied
  // The line rule where the copy stopped at `consumed`: a CR that ended the
  // log then (its LF is written, the byte a writer appends next is dropped)
  // or a Ctrl-Z held back; the copy of appended entries goes on from it.
  LineRuleMend mend;

  // What the counting pass leaves the trimming pass, so that the dropped
  // caller days need not be read again.
  int64_t counted_length = 0;  // the log's length as the counting pass read it
  int64_t kept_start = 0;      // log offset of the first line of the first kept day
  DayLineCounts day_lines;     // lines of each caller day, day 0 first

  // Where the dropped lines go (--archive), nullptr when nowhere; set when
  // adding them failed, and the log must not be replaced.
  DroppedArchive* archive = nullptr;
  bool archive_failed = false;
  // The kept part was found from the log's end: the lines of the dropped
  // caller days were not counted, and they show no progress (caller_days is
  // 0 when the scan found the kept days without reaching the log's start).
  bool counted_from_end = false;

  // How long, in seconds, the old log is followed after the swap while
  // another program still holds it open for writing.
  int wait_seconds = 30;
  // A writer still held the old log when the follow ended: the log holds
  // the kept lines, and the old log is left at its held name.
  bool old_log_held = false;
  // The daemon that keeps the log open (--signal), checked before the
  // temporary file was made: the one writer the log may have at the swap,
  // told to open the log again right after it. nullptr when none.
  host::Daemon* daemon = nullptr;
  // The log was kept because another process held it open for writing (or
  // the host could not tell whether one did).
  bool writer_held = false;
};

/// Opens the log for a sweep of run.reader, recording a failure: the sweep
/// of a number that is not open then ends at once.
inline host::FileNumber OpenLogForSweep(TrimRun& run) {
  host::FileNumber log = 0;
  run.trap.Ok(run.site->OpenLog(host::OpenKind::kSharedRead, &log));
  return log;
}

}  // namespace velkor

#endif  // VELKOR_TRIM_TRIM_RUN_H_
