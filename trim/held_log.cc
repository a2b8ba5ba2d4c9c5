#include "trim/held_log.h"

#include "blockio/line_mend.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "trim/tail_copy.h"

namespace velkor {

std::string HeldLogName(const TrimRun& run) { return run.site->RealName() + ".held"; }

bool FoldBackHeldLog(TrimRun& run) {
  ErrorTrap& trap = run.trap;
  host::FileNumber held = 0;
  host::CopiedPart part;
  const int found = run.site->OpenHeld(&held, &part);
  if (found == kFileNotFound) return true;
  bool folded = trap.Ok(found);
  if (folded) {
    LineRuleMend mend;
    if (part.after_cr) mend.ResumeAfterWrittenCr();
    TailCopy tail(mend);
    host::FileNumber log = 0;
    int64_t length = 0;
    // What was copied is recorded on the held file right after the copy,
    // before anything else can fail, so that a later run copies nothing
    // twice. A write that fails midway records nothing (what of it reached
    // the log is not known); nor does a run ended between its copy and the
    // record: the next run may then copy that stretch again, and loses
    // none of it.
    folded = trap.Ok(host::FileLength(held, &length)) &&
             trap.Ok(run.site->OpenLog(host::OpenKind::kExtend, &log)) &&
             tail.Copy(trap, held, log, part.bytes, length) &&
             trap.Ok(run.site->RecordHeldCopy(held, tail.Part(length))) &&
             trap.Ok(host::SyncFile(log)) && trap.Ok(run.site->RemoveHeld());
    host::CloseFile(log);
    host::CloseFile(held);
  }
  if (!folded) run.console.WriteLine("Cannot update log while it is open!");
  return folded;
}

}  // namespace velkor
