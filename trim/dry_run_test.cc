/*
 * Checks the wording of the report alone, from a KeptPart filled by hand, with no log or console;
 * the optional parts of the first line are then taken away one after the other.
 */
#include "trim/dry_run.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(DryRunReportTest, Lines) {
  KeptPart kept;
  kept.days_kept = 30;
  kept.days_total = 45;
  kept.lines_kept = 1200;
  kept.lines_total = 2000;
  kept.bytes_kept = 60000;
  // Too large for 32 bits, so a narrowed sum or difference would show in the text.
  kept.bytes_total = 1000000000000;
  kept.first_kept_line = 801;
  kept.first_kept_stamp = "3 Dec 21:04:13";
  const std::vector<std::string> want = {
      "A trim would keep 30 of 45 caller days, from line 801 on (3 Dec 21:04:13):",
      "1200 of 2000 lines, 60000 of 1000000000000 bytes; 999999940000 bytes would go.",
      "Dry run: the log was not changed."};
  EXPECT_EQ(want, DryRunReport(kept));
  kept.first_kept_stamp.clear();
  EXPECT_EQ("A trim would keep 30 of 45 caller days, from line 801 on:", DryRunReport(kept)[0]);
  // A log that lost its kept days between the passes keeps no line.
  kept.first_kept_line = 0;
  EXPECT_EQ("A trim would keep 30 of 45 caller days:", DryRunReport(kept)[0]);
}

}  // namespace
}  // namespace velkor
