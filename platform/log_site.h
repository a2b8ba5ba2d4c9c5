#ifndef VELKOR_PLATFORM_LOG_SITE_H_
#define VELKOR_PLATFORM_LOG_SITE_H_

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
// Nothing is ever removed by its name: the one file a run removes is its
// own temporary file, while it is still the file this run made.
namespace velkor::host {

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
  /// line reader, whose reads may be served from a read-ahead buffer):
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
  /// would be lost with the old log).
  virtual int CheckNoOtherWriter() = 0;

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
  /// the log's name must still denote the log; then the two change places
  /// in one step, so that there is never a moment without a log, and what
  /// came out of the log's name must be the log, else they change back.
  /// Other programs that open the new log meanwhile wait where the host can
  /// make them (so that nothing they write can come before the entries
  /// still going to the old log). After the swap, `copy_late` is called to
  /// copy what reached the old log (open as `old_log`) since its last call:
  /// at once, and again while another program may still write to the old
  /// log, for about a second at most. Then the waiting opens go on and the
  /// swap is made durable. Both numbers stay open. Returns a failure only
  /// from before the swap, with the log's name as it was (70 when it
  /// denotes another file now, or none); what fails after it changes
  /// nothing.
  virtual int Replace(FileNumber out, FileNumber old_log,
                      const std::function<void()>& copy_late) = 0;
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
