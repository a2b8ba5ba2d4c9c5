#ifndef VELKOR_PLATFORM_POSIX_LOG_SITE_POSIX_H_
#define VELKOR_PLATFORM_POSIX_LOG_SITE_POSIX_H_

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// What the rest of the POSIX layer sees of the log site (platform/log_site.h)
// that PinLog made last, and the pieces of it that its tests reach.
namespace velkor::host::posix {

/// What a refusal says when another run that may trim the log kept the
/// turn of its directory for the whole wait.
inline constexpr char kAnotherRunReason[] = "another run is trimming this log";
/// Why a file at the temporary file's name is left alone by a run without
/// the directory's turn.
inline constexpr char kMayBeAnotherRunsReason[] =
    "a file of that name is there, and it may be another run's";

/// What a refusal says when the log's name no longer denotes the file that
/// was counted.
inline constexpr char kLogMovedReason[] =
    "moved away or replaced by another file meanwhile";

/// How long a run waits at most for the turn of its directory while a run
/// that may trim the log holds it.
inline constexpr int kTurnWaitMs = 60'000;

/// The turn that runs in the directory `dir` take: an abstract local
/// socket named after the directory's device and inode, bound and listened
/// on by the run that has the turn. No file is made for it, and it goes
/// with the process however that ends. Returns the address's length.
socklen_t TurnAddress(const struct stat& dir, struct sockaddr_un* address);

enum class Turn {
  kHad,         // *turn_fd holds it
  kPassedOver,  // held by someone who could not trim this log, or no
                // turns here: the run goes on without one
  kBusy,        // a run that may trim the log kept it the whole wait
};

/// Takes the turn of the file or directory `dir` (by its device and inode)
/// for a run on a log owned by `log_owner`. Only a holder that could trim
/// that log (the superuser or `log_owner`) is waited for, and for the turn
/// wait at most; anyone else who holds the name (it can be bound by anyone)
/// is passed over at once. A turn only keeps honest runs from meeting; what
/// keeps the files safe are the identity checks. *turn_fd holds the turn
/// when kHad, else is -1; closing it lets go.
Turn TakeTurn(const struct stat& dir, uid_t log_owner, int* turn_fd);

/// Sets how long a run waits for the turn (for tests; kTurnWaitMs else).
void SetTurnWait(int milliseconds);

/// Removes the live site's temporary file while it is still the file that
/// site made. Safe to call from a signal handler.
void RemoveTempFileFromSignalHandler();

/// Whether `identity` is the live site's log or temporary file.
bool IsLiveSiteFile(const FileIdentity& identity);

/// The live site's own descriptor of the log (read only), -1 when no site
/// is live.
int LiveSiteLogDescriptor();

/// Where a walk along a host path has got to: the directory it is in, the
/// components still ahead, and that directory's path for the name shown
/// when a link was followed.
struct Walk {
  int dir_fd = -1;  // O_PATH; the walk's owner closes it
  bool absolute = false;
  std::deque<std::string> rest;
  std::vector<std::string> real;
  bool followed_link = false;
  int links = 0;
  int looks = 0;
};

/// Starts a walk along `path` from the root or the current directory.
int StartWalk(const std::string& path, Walk* walk);

/// Walks on, one component at a time, opening each directory without
/// following links and reading each link itself before following it. In a
/// sticky directory that everybody may write, a link is followed only when
/// it belongs to the running user or to the directory's owner; any other
/// counts as missing (53). Stops with one component left in walk.rest
/// that is no link: *info describes it, or *missing is set when there is
/// no such entry in walk.dir_fd. A caller whose open of that entry meets a
/// link (ELOOP: swapped meanwhile) calls it again.
int WalkToLastEntry(Walk& walk, struct stat* info, bool* missing);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_LOG_SITE_POSIX_H_
