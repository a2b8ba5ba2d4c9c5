#ifndef VELKOR_TRIM_TEMP_FILE_H_
#define VELKOR_TRIM_TEMP_FILE_H_

#include "trim/trim_run.h"

namespace velkor {

/// Names the temporary file in the log's directory from the clock's
/// seconds, clears LastError, creates the file empty and checks that the log
/// can still be opened. Returns false after writing the failure message
/// ("DOS ERROR #" and "I cannot open >...<", or "Cannot open " and the log).
bool PrepareTempFile(TrimRun& run);

/// Puts the trimmed log in place of the log, or keeps the log as it was
/// when a failure was recorded since the temporary file was created, and
/// writes the outcome message. "Log succesfully reduced!" is written only
/// when the log really holds the kept lines and every entry written to the
/// old log: where another program still held the old log open for writing
/// after run.wait_seconds, the old log is left at the log's name and
/// ".held", run.old_log_held is set, 70 recorded (with the writers in its
/// reason) and "Cannot update log while it is open!" written.
bool ReplaceLog(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_TEMP_FILE_H_
