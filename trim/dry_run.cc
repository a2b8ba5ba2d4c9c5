/*
 * Sweeps the log again after the counting pass, finds the line that opens the first day to keep
 * and adds up the bytes from there on. The sweep's callback carries its place in local variables
 * from one call to the next, since a line can arrive in pieces. The totals are completed, reported
 * and handed to the caller only when the sweep has added no failure to the trap.
 */
#include "trim/dry_run.h"

#include <algorithm>

#include "blockio/line_ends.h"
#include "trim/day_rule.h"

namespace velkor {

std::vector<std::string> DryRunReport(const KeptPart& kept) {
  auto of = [](int64_t part, int64_t whole, const char* unit) {
    return std::to_string(part) + " of " + std::to_string(whole) + " " + unit;
  };
  std::string days = "A trim would keep " +
                     of(kept.days_kept, kept.days_total, "caller days");
  if (kept.first_kept_line > 0) {
    days += ", from line " + std::to_string(kept.first_kept_line) + " on";
    if (!kept.first_kept_stamp.empty()) days += " (" + kept.first_kept_stamp + ")";
  }
  return {days + ":",
          of(kept.lines_kept, kept.lines_total, "lines") + ", " +
              of(kept.bytes_kept, kept.bytes_total, "bytes") + "; " +
              std::to_string(kept.bytes_total - kept.bytes_kept) + " bytes would go.",
          "Dry run: the log was not changed."};
}

bool DryRun(TrimRun& run, KeptPart* result) {
  KeptPart kept;
  kept.days_total = run.caller_days;
  const int64_t days_to_skip = run.caller_days - run.days_to_keep;
  int64_t days_seen = 0;
  int64_t line_number = 0;  // of the line the next text belongs to
  bool line_start = true;   // the next text begins a line (not a piece after one)
  DayMarker marker;
  auto look = [&](std::string_view text, LineEnd end) {
    const bool starts_line = line_start;
    // Set before the early return below, so that the next call knows where it stands in dropped
    // lines too.
    line_start = end != LineEnd::kNone;
    if (starts_line) {
      ++line_number;
      if (marker.StartsNewDay(text)) ++days_seen;
      // With 45 days found and 30 to keep, 15 are skipped, and the line that raises days_seen to
      // 16 is the first kept. The test for 0 keeps later lines from replacing it.
      if (days_seen > days_to_skip && kept.first_kept_line == 0) {
        kept.first_kept_line = line_number;
        std::string_view stamp = text.substr(std::min<size_t>(2, text.size()), 15);
        while (!stamp.empty() && stamp.front() == ' ') stamp.remove_prefix(1);
        kept.first_kept_stamp = std::string(stamp);
      }
    }
    if (kept.first_kept_line == 0) return;
    kept.bytes_kept += static_cast<int64_t>(text.size() + LineEndBytes(end).size());
  };
  // The trap may hold failures from earlier steps, so only a change in their number tells that
  // this sweep failed.
  const int64_t failures_before = run.trap.Failures();
  run.reader.ReadSweep(OpenLogForSweep(run), look);
  Console& console = run.console;
  console.WriteLine("");
  if (run.trap.Failures() != failures_before) {
    // A sweep cut short would report too little.
    console.Write("Cannot open ");
    console.WriteLine(console.SafeName(run.log_name));
    return false;
  }

  kept.lines_total = line_number;
  // A last line without an end is not a line, but a trim keeps it as it is.
  const int64_t final_piece =
      run.reader.LengthAtOpen() - run.reader.FinalPieceStart();
  kept.lines_kept = kept.first_kept_line > 0 ? kept.lines_total - kept.first_kept_line + 1 : 0;
  kept.bytes_kept += final_piece;
  kept.bytes_total = run.reader.LengthAtOpen();
  kept.days_kept = days_seen - days_to_skip;

  for (const std::string& line : DryRunReport(kept)) console.WriteLine(line);
  *result = kept;
  return true;
}

}  // namespace velkor
