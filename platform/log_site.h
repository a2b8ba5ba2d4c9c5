#ifndef VELKOR_PLATFORM_LOG_SITE_H_
#define VELKOR_PLATFORM_LOG_SITE_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

// The log and its temporary file, found once and then held.
//
// Other users who can write the log's directory may swap its entries for
// links or other files at any moment, and another run may work in the same
// directory. So the log is found once, its directory is held open (runs in
// it take turns where the host can tell a run from anyone else), and every
// later step on the log or the temporary file goes through that directory
// without following links. Nothing is ever removed by its name: the one
// file a run removes is its own temporary file, while it is still the file
// this run made. The
// names pinned here (the log's and the temporary file's) keep working in
// the operations of platform/files.h, which then go to the pinned files:
// an open or look-up of a pinned name that meets another file is refused.
namespace velkor::host {

/// Finds the log `name` once, as OpenForTextRead would (letters in any
/// case, the same error numbers), and pins it. A symbolic link on the way
/// is followed, except in a sticky directory that everybody may write (such
/// as /tmp), where only a link of the running user or of the directory's
/// owner is followed: any other counts as missing (53). The directory the
/// log really lies in is opened and its turn taken: a second run in it
/// waits here for the first to end, but only for a run that may trim the
/// log, and for a minute at most (after which CreateTempFile refuses); what
/// anyone else holds never makes it wait. Then the log itself is opened
/// read-only: its identity, owner and mode are those of that descriptor
/// from then on.
/// *real_name gets the log's name for the temporary file to be made beside:
/// `name` itself when no link was followed, else the log's absolute host
/// path. Both `name` and *real_name are pinned.
int PinLog(std::string_view name, std::string* real_name);

/// Creates this run's temporary file fresh beside the pinned log, under the
/// last component of `temp_name`, open for writing only (kind kExtend of
/// platform/file_table.h) and open to nobody but this user (mode 0600). An earlier
/// regular file of that name is removed first where this user may remove
/// it; a read-only file, another user's file in a sticky directory, the log
/// itself, a link or anything that is no regular file is refused with 75
/// and left as it is. 70 when another run kept the directory's turn for the
/// whole wait. The name is pinned from then on; RemoveTempFile removes it
/// only while it is still the file made here.
int CreateTempFile(std::string_view temp_name, FileNumber* number);

/// Removes this run's temporary file, through the held directory and only
/// while its name still denotes the file CreateTempFile made; then forgets
/// it. 53 when there is none (never made, already in the log's place,
/// removed, or another file under its name, which is left alone).
int RemoveTempFile();

/// 0 when no other process holds the pinned log open for writing; 70 when
/// one does, or when the host cannot tell (another writer's later entries
/// would be lost with the old log).
int CheckLogHasNoOtherWriter();

/// The same for the file open as `number` (the old log after the swap,
/// which may have no name any more).
int CheckNoOtherWriter(FileNumber number);

/// Gives the file open as `number` (the temporary file) the owner, group
/// and permission bits of the pinned log, taken from its descriptor, never
/// the set-id or sticky bits, and whatever else of the log's the host keeps
/// that decides who may use it (on POSIX: its access ACL, its other
/// extended attributes and its inode flags but append-only and immutable).
/// Refuses with 70 where this process may not keep them (not the superuser
/// and not the log's owner): the board that owns the log must still be
/// able to write it; where any of the rest cannot be given exactly, refuses
/// with the host's refusal or 70.
int AdoptLogOwnerAndMode(FileNumber number);

/// Puts the pinned temporary file, open as `out`, in the pinned log's place
/// without losing what other programs append meanwhile. The file is made
/// durable; the log's name must still denote the pinned log; then the two
/// change places in one step, so that there is never a moment without a
/// log, and what came out of the log's name must be the pinned log, else
/// they change back. Other programs that open the new log meanwhile wait
/// where the host can make them (so that nothing they write can come
/// before the entries still going to the old log). After the swap,
/// `copy_late` is called to copy what reached the old log (open as
/// `old_log`) since its last call: at once, and again while another program
/// may still write to the old log, for about a second at most. Then the
/// waiting opens go on and the swap is made durable. Both numbers stay
/// open. Returns a failure only from before the swap, with the log's name
/// as it was (70 when it denotes another file now, or none); what fails
/// after it changes nothing.
int ReplaceLogBy(FileNumber out, FileNumber old_log,
                 const std::function<void()>& copy_late);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_LOG_SITE_H_
