#ifndef VELKOR_PLATFORM_POSIX_FILE_ATTRIBUTES_POSIX_H_
#define VELKOR_PLATFORM_POSIX_FILE_ATTRIBUTES_POSIX_H_

// What decides who may use a file, beyond its owner and mode bits: its
// access ACL and other extended attributes, and its inode flags.
namespace velkor::host::posix {

/// Gives the file open as `to_fd` exactly the extended attributes of the
/// file open as `from_fd` (those this process can see: user.*, the access
/// ACL system.posix_acl_access, security.* and, for root, trusted.*), and
/// removes those it has that `from_fd` lacks (such as the access ACL that a
/// directory's default ACL gives every new file): a file has no default ACL
/// of its own. The access ACL is set last, so that it decides the mode's
/// group bits (its mask), whatever a chmod before it made of them. Then the
/// inode flags that chattr sets, but for append-only and immutable, which
/// stay as `to_fd` has them. Everything is read back afterwards. Returns 0;
/// the host's refusal where one cannot be set or removed; 70 where one does
/// not read back as set, or where the file carries file capabilities
/// (security.capability), which any later write takes away. The reason of
/// a refusal names what cannot be kept ("its access ACL cannot be kept:
/// Operation not supported").
/// Both descriptors are open for reading or writing (not O_PATH).
int CopyFileAttributes(int from_fd, int to_fd);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_FILE_ATTRIBUTES_POSIX_H_
