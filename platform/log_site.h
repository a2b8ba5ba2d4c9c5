#ifndef VELKOR_PLATFORM_LOG_SITE_H_
#define VELKOR_PLATFORM_LOG_SITE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_table.h"
#include "platform/files.h"

// The log and its temporary file, found once and then held.
//
// Other users who can write the log's directory may swap its entries for
// links or other files at any moment, and another run may work in the same
// directory. So the log is found once, its directory is held open (runs in
// it take turns where the host can tell a run from anyone else), and every
// later step on the log or the temporary file goes through the LogSite
// that PinLog returns: through that directory, without following links,
// and only while each name still denotes the file found or made there.
// Nothing is ever removed by its name: the files a run removes are its own
// temporary file, while it is still the file this run made, and an old log
// at the log's held name that this run or an earlier one left there, while
// it is still that file.
namespace velkor::host {

/// How much of the old log a new log holds: its first `bytes` bytes,
/// copied under the line rule; `after_cr` when the last of them was a CR
/// whose LF is written already (the byte after it, should one come, is
/// dropped, as the line rule drops it).
struct CopiedPart {
  int64_t bytes = 0;
  bool after_cr = false;
  /// A copy failed: nothing after `bytes` is copied any more.
  bool stopped = false;
};

/// The log found by PinLog, its directory, the run's turn in it and the
/// run's temporary file beside it. Letting it go closes what it holds,
/// lets go of the turn and forgets the temporary file (which stays where it
/// is).
class LogSite {
 public:
  virtual ~LogSite() = default;

  /// The log's name for the temporary file to be made beside: the name
  /// given to PinLog when no link was followed, else the log's absolute
  /// host path.
  virtual const std::string& RealName() const = 0;

  /// Opens the log for reading as `kind` (kTextRead, or kSharedRead for the
  /// line reader, which reads at a position of its own), or
  /// for writing at its end (kExtend, for what a held file adds to it):
  /// the entry of the held directory, never through a link, and only
  /// while it is still the log found. 53 when the name has no file any
  /// more, 75 when another file (or a link) is there now. A failed open
  /// sets *number to a number that is not open.
  virtual int OpenLog(OpenKind kind, FileNumber* number) = 0;

  /// The identity and length of the file at the log's name now (the entry
  /// itself, never followed as a link).
  virtual int IdentifyLogEntry(FileIdentity* identity, int64_t* length) = 0;

  /// 0 when the log's name may be given to another file: it still denotes
  /// the log, which the program holds open in no way and which is not
  /// read-only; else the refusal (53 when it denotes another file or none,
  /// 55 held open by the program, 75 read-only or not permitted).
  virtual int CheckReplaceable() = 0;

  /// 0 when no other process holds the log open for writing; 70 when one
  /// does, or when the host cannot tell (another writer's later entries
  /// would be lost with the old log). Where the host can tell when a
  /// writer lets go and no writer can reach the old log after the swap
  /// (on Windows: the log cannot be opened without sharing writes while
  /// one holds it, nor moved over while anyone has it open), a held log is
  /// waited for, `wait_seconds` at most from the first wait of this site;
  /// 0 refuses it at once. Elsewhere `wait_seconds` is not used.
  virtual int CheckNoOtherWriter(int wait_seconds) = 0;

  /// Creates this run's temporary file fresh beside the log, under the last
  /// component of `temp_name`, open for writing only (kExtend) and open
  /// to nobody but this user (mode 0600). An earlier regular file of that
  /// name is removed first where this user may remove it; a read-only
  /// file, another user's file in a sticky directory, the log itself, a
  /// link or anything that is no regular file is refused with 75 and left
  /// as it is. 70 when another run kept the directory's turn for the whole
  /// wait.
  virtual int CreateTemp(std::string_view temp_name, FileNumber* number) = 0;

  /// Opens the temporary file again for writing as `kind` (kAppend or
  /// kExtend), only while its name still denotes the file CreateTemp made:
  /// 52 when none was made, 53 when its name has no file, 75 when another
  /// file is there or the file is read-only, 55 when the program holds it
  /// open already.
  virtual int OpenTemp(OpenKind kind, FileNumber* number) = 0;

  /// Removes this run's temporary file, through the held directory and only
  /// while its name still denotes the file CreateTemp made; then forgets
  /// it. 53 when there is none (never made, already in the log's place,
  /// removed, or another file under its name, which is left alone).
  virtual int RemoveTemp() = 0;

  /// Gives the file open as `number` (the temporary file) the owner, group
  /// and permission bits of the log, taken from the log as found, never the
  /// set-id or sticky bits, and whatever else of the log's the host keeps
  /// that decides who may use it (on POSIX: its access ACL, its other
  /// extended attributes and its inode flags but append-only and
  /// immutable; on Windows: its access list and its hidden, system and
  /// archive attributes). Refuses with 70 where this process may not keep
  /// them (not the superuser and not the log's owner): the board that owns
  /// the log must still be able to write it; where any of the rest cannot
  /// be given exactly, refuses with the host's refusal or 70.
  virtual int AdoptOwnerAndMode(FileNumber number) = 0;

  /// Puts the temporary file, open as `out`, in the log's place without
  /// losing what other programs append meanwhile. The file is made durable;
  /// the log's name must still denote the log, and nothing may be at the
  /// held name (the log's name and ".held" beside it); then the two change
  /// places in one step, so that there is never a moment without a log,
  /// and the old log comes out under the held name, where it stays while
  /// anybody may still write to it. What came out must be the log, else
  /// they change back.
  ///
  /// After the swap the old log (open as `old_log`) is followed:
  /// `copy_late` copies what reached it since its last call and says how
  /// much of it the new log holds by then; it is called before the swap,
  /// at once after it and again after each look, until no other program
  /// holds the old log open for writing ("cannot tell" counts as held),
  /// for `wait_seconds` at most. Opens of the new log by other programs
  /// wait meanwhile where the host can make them, until one of them comes:
  /// what the old log holds then is copied first, so that every entry that
  /// reached the old log before anyone could open the new one comes before
  /// what is written to the new one; later entries of old writers follow as
  /// they come. Then the held name goes (only while it still denotes the
  /// old log) and the swap is made durable. A writer still on the old log
  /// at the bound leaves it at the held name with a record of how much of
  /// it the new log holds (where the host can record that), sets
  /// *old_log_held, and makes the failure's reason for 70 name each writer
  /// ("held open for writing by PID N (program)"); so does a copy that
  /// `copy_late` reports stopped after the swap ("what reached it after the
  /// swap cannot be copied"), and a held name that cannot be removed ("it
  /// cannot be removed: ..."). A copy that stopped before the swap refuses
  /// it (57).
  ///
  /// Where CheckNoOtherWriter waits for a writer that holds the log (see
  /// there), so does the step before the swap, within the same bound; a
  /// writer that outlasts it leaves the log as it is, nothing swapped (70).
  ///
  /// Both numbers stay open. Returns a failure only from before the swap,
  /// with the log's name as it was (70 when it denotes another file now, or
  /// none, or when the held name is taken); what fails after it changes
  /// nothing.
  virtual int Replace(FileNumber out, FileNumber old_log,
                      const std::function<CopiedPart()>& copy_late, int wait_seconds,
                      bool* old_log_held) = 0;

  /// Looks for the file an earlier run left at the log's held name (the
  /// log's name and ".held"). 53 when there is none any more: also when
  /// what is there is known to hold nothing the log lacks (a second name of
  /// the log itself, or a trimmed copy that a run ended before its swap
  /// left), which then goes. 0 when it is the old file of this very log,
  /// with a record of how much of it the log holds and no writer on it:
  /// opened read-only as *number, positioned at the first byte the log
  /// lacks, *copied set from the record. Every other file there (another
  /// user's, a link, one with other links, one without a record, one a
  /// writer holds, or one that cannot be told) is left as it is: 70, with a
  /// reason that says why.
  virtual int OpenHeld(FileNumber* number, CopiedPart* copied) = 0;

  /// Records on the held file that OpenHeld opened as `number` that the log
  /// now holds `copied` of it, so that a later run copies nothing twice.
  /// 53 when none was opened; the host's refusal where it cannot be
  /// recorded (the held file then keeps no record at all, which later runs
  /// leave alone).
  virtual int RecordHeldCopy(FileNumber number, const CopiedPart& copied) = 0;

  /// Removes the held file that OpenHeld opened, only while its name still
  /// denotes that file. 53 when none was opened.
  virtual int RemoveHeld() = 0;
};

/// Finds the log `name` once (letters in any case) and holds it. A missing
/// file is refused with 53, anything but a regular file with 75. A symbolic
/// link on the way is followed, except in a sticky directory that
/// everybody may write (such as /tmp), where only a link of the running
/// user or of the directory's owner is followed: any other counts as
/// missing (53). The directory the log really lies in is opened and its
/// turn taken: a second run in it waits here for the first to end, but
/// only for a run that may trim the log, and for a minute at most (after
/// which CreateTemp refuses); what anyone else holds never makes it wait.
/// Then the log itself is opened read-only: its identity, owner and mode
/// are those of that open from then on. *site gets the site on success,
/// and is empty on a refusal. One site is live at a time: a signal or
/// console event that ends the program removes its temporary file.
int PinLog(std::string_view name, std::unique_ptr<LogSite>* site);

/// 0 when no other process holds the file open as `number` open for
/// writing (the old log after the swap, which may have no name any more);
/// 70 when one does, or when the host cannot tell.
int CheckNoOtherWriter(FileNumber number);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_LOG_SITE_H_
