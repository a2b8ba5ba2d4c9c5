/*
 * Copies attributes, the access ACL and inode flags from one open scratch file to another with
 * CopyFileAttributes, then reads the target back through its descriptor. Successful copies run
 * against the real file system, and a test skips itself where that lacks the feature. Refusals are
 * produced by replacing entries of the Syscalls() table, after the fixture has opened both files
 * and any real attributes are in place. The tests' own setup and checks go straight to the host,
 * so a replaced entry does not affect them.
 */
#include "platform/posix/file_attributes_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

// An ACL as the kernel keeps it in system.posix_acl_access: a version,
// then (tag, permissions, id) entries sorted by tag and id.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                   kOther = 0x20;
// The id of the entries that name nobody: owner, owning group, mask and other.
constexpr uint32_t kNoId = 0xFFFFFFFF;

// Packs the version into 4 bytes and each entry into 8: tag at 0, permissions at 2, id at 4. The
// five entries below make 4 + 5 * 8 = 44 bytes. Nothing is sorted here, so the caller lists the
// entries in the kernel's order.
std::string AclValue(const std::vector<AclEntry>& entries) {
  std::string value(4, '\0');
  const uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  for (const AclEntry& entry : entries) {
    char bytes[8];
    std::memcpy(bytes, &entry.tag, 2);
    std::memcpy(bytes + 2, &entry.perm, 2);
    std::memcpy(bytes + 4, &entry.id, 4);
    value.append(bytes, 8);
  }
  return value;
}

// group::---, user 4321 rw-, mask rw-: the mode's group bits are rw-.
const std::string kNamedUserAcl = AclValue({{kUserObj, 6, kNoId},
                                            {kUser, 6, 4321},
                                            {kGroupObj, 0, kNoId},
                                            {kMask, 6, kNoId},
                                            {kOther, 0, kNoId}});

std::string Attribute(int fd, const char* name) {
  char value[1024];
  const ssize_t got = fgetxattr(fd, name, value, sizeof value);
  return got < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(got));
}

// The log is open only for reading and the new file only for writing. The descriptors start at -1
// because TearDown also runs when SetUp fails or skips.
class FileAttributesTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "log", "old");
    WriteFile(dir_ / "temp", "new");
    from_ = open((dir_ / "log").c_str(), O_RDONLY);
    to_ = open((dir_ / "temp").c_str(), O_WRONLY);
    ASSERT_GE(from_, 0);
    ASSERT_GE(to_, 0);
    // A probe, taken away again so that the tests start without it. A skip here keeps the test
    // body from running.
    if (fsetxattr(from_, "user.probe", "x", 1, 0) != 0)
      GTEST_SKIP() << "the scratch file system has no user attributes";
    fremovexattr(from_, "user.probe");
  }
  void TearDown() override {
    close(from_);
    close(to_);
  }
  ScratchDir dir_;
  int from_ = -1;
  int to_ = -1;
};

TEST_F(FileAttributesTest, AttributesAreCopiedAndExtraOnesRemoved) {
  ASSERT_EQ(0, fsetxattr(from_, "user.board", "node1", 5, 0));
  // Present but zero bytes long: the copy must create it, not treat it as missing.
  ASSERT_EQ(0, fsetxattr(from_, "user.empty", "", 0, 0));
  // As long as "node1", so comparing lengths alone would not show that it has to change.
  ASSERT_EQ(0, fsetxattr(to_, "user.board", "other", 5, 0));
  ASSERT_EQ(0, fsetxattr(to_, "user.stale", "x", 1, 0));
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  EXPECT_EQ("node1", Attribute(to_, "user.board"));
  EXPECT_EQ("", Attribute(to_, "user.empty"));
  EXPECT_EQ("<none>", Attribute(to_, "user.stale"));
}

TEST_F(FileAttributesTest, TheAccessAclIsCopiedAndDecidesTheGroupBits) {
  if (fsetxattr(from_, "system.posix_acl_access", kNamedUserAcl.data(), kNamedUserAcl.size(),
                0) != 0)
    GTEST_SKIP() << "the scratch file system has no ACLs";
  // The chmod that comes first gives the mode's group bits from the log.
  ASSERT_EQ(0, fchmod(to_, 0660));
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  EXPECT_EQ(kNamedUserAcl, Attribute(to_, "system.posix_acl_access"));
  struct stat info;
  ASSERT_EQ(0, fstat(to_, &info));
  // Owner 6, mask 6 and other 0 make 0660. The owning group's own entry is 0, but with a mask
  // present the mode shows the mask.
  EXPECT_EQ(0660u, info.st_mode & 0777);
}

TEST_F(FileAttributesTest, AnAclTheLogLacksIsRemoved) {
  // As a directory's default ACL gives one to every new file.
  if (fsetxattr(to_, "system.posix_acl_access", kNamedUserAcl.data(), kNamedUserAcl.size(), 0) !=
      0)
    GTEST_SKIP() << "the scratch file system has no ACLs";
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  EXPECT_EQ("<none>", Attribute(to_, "system.posix_acl_access"));
}

// Kept outside the test because the fake is a lambda without captures.
int g_set_calls = 0;

TEST_F(FileAttributesTest, AnAttributeThatCannotBeSetIsTheHostsRefusal) {
  ASSERT_EQ(0, fsetxattr(from_, "user.board", "node1", 5, 0));
  SyscallOverride restore;
  Syscalls().fsetxattr = [](int, const char*, const void*, size_t, int) {
    errno = ENOSPC;
    return -1;
  };
  // ENOSPC comes back as the program's own number, and the reason is stored under that same
  // number.
  EXPECT_EQ(kDiskFull, CopyFileAttributes(from_, to_));
  EXPECT_EQ("its extended attribute user.board cannot be kept: No space left on device",
            FailureReason(kDiskFull));
}

TEST_F(FileAttributesTest, AnAttributeThatIsNotKeptIsARefusal) {
  ASSERT_EQ(0, fsetxattr(from_, "user.board", "node1", 5, 0));
  SyscallOverride restore;
  g_set_calls = 0;
  // A file system that says yes and keeps nothing.
  Syscalls().fsetxattr = [](int, const char*, const void*, size_t, int) {
    ++g_set_calls;
    return 0;
  };
  // Each set reports success, so only the read-back can find the attribute missing. No call
  // failed, hence no host error text at the end of the reason.
  EXPECT_EQ(kPermissionDenied, CopyFileAttributes(from_, to_));
  EXPECT_EQ("its extended attribute user.board cannot be kept", FailureReason(kPermissionDenied));
  // One attempt: a value that does not read back is not set again.
  EXPECT_EQ(1, g_set_calls);
}

TEST_F(FileAttributesTest, FileCapabilitiesAreARefusal) {
  SyscallOverride restore;
  // The log, and only the log, carries security.capability.
  static int log_fd = -1;
  // Assigned apart from its declaration: a static's initializer runs once, but a repeated test may
  // get another descriptor.
  log_fd = from_;
  // Follows the host's protocol: size 0 asks how much room is needed, and each name ends in a NUL.
  // The 19 letters of the name plus that NUL make 20 bytes.
  Syscalls().flistxattr = [](int fd, char* names, size_t size) -> ssize_t {
    static const char kName[] = "security.capability";
    if (fd != log_fd) return RealSyscalls().flistxattr(fd, names, size);
    if (size == 0) return sizeof kName;
    std::memcpy(names, kName, sizeof kName);
    return sizeof kName;
  };
  // Size 0 asks only for the length; otherwise the value is a single byte.
  Syscalls().fgetxattr = [](int fd, const char* name, void* value, size_t size) -> ssize_t {
    if (fd != log_fd) return RealSyscalls().fgetxattr(fd, name, value, size);
    if (size > 0) std::memset(value, 1, 1);
    return 1;
  };
  EXPECT_EQ(kPermissionDenied, CopyFileAttributes(from_, to_));
}

TEST_F(FileAttributesTest, InodeFlagsAreCopiedButAppendOnlyAndImmutable) {
  int flags = 0;
  if (ioctl(from_, FS_IOC_GETFLAGS, &flags) != 0)
    GTEST_SKIP() << "the scratch file system has no inode flags";
  // Added to the flags already there, so that those the file system gave the file stay unchanged.
  int with = flags | FS_NODUMP_FL | FS_NOATIME_FL;
  if (ioctl(from_, FS_IOC_SETFLAGS, &with) != 0)
    GTEST_SKIP() << "the scratch file system lacks the flags d and A";
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  int got = 0;
  ASSERT_EQ(0, ioctl(to_, FS_IOC_GETFLAGS, &got));
  EXPECT_EQ(FS_NODUMP_FL | FS_NOATIME_FL, got & (FS_NODUMP_FL | FS_NOATIME_FL));
  // Flags the log does not have go from the new file.
  with = flags;
  ASSERT_EQ(0, ioctl(from_, FS_IOC_SETFLAGS, &with));
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  ASSERT_EQ(0, ioctl(to_, FS_IOC_GETFLAGS, &got));
  EXPECT_EQ(0, got & (FS_NODUMP_FL | FS_NOATIME_FL));
  // Append-only on the log is not given to the new file (the run could no
  // longer write it, and the replacement refuses such a log anyway).
  SyscallOverride restore;
  // The flag is only reported, never set: setting it for real needs privilege and would hinder
  // removing the scratch file.
  static int log_fd = -1;
  log_fd = from_;
  Syscalls().ioctl_inode_flags = [](int fd, unsigned long request, int* flags) {
    const int result = RealSyscalls().ioctl_inode_flags(fd, request, flags);
    if (fd == log_fd && request == FS_IOC_GETFLAGS) *flags |= FS_APPEND_FL;
    return result;
  };
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  ASSERT_EQ(0, RealSyscalls().ioctl_inode_flags(to_, FS_IOC_GETFLAGS, &got));
  EXPECT_EQ(0, got & FS_APPEND_FL);
}

TEST_F(FileAttributesTest, AFlagThatCannotBeSetIsARefusal) {
  SyscallOverride restore;
  // Any attempt to set flags fails, so the 0 expected below shows that equal flags lead to no set
  // at all.
  Syscalls().ioctl_inode_flags = [](int, unsigned long request, int* flags) {
    if (request == FS_IOC_SETFLAGS) {
      errno = EPERM;
      return -1;
    }
    *flags = FS_SYNC_FL;  // both say S, then the new file is to lose it
    return 0;
  };
  // Both files look alike: nothing to set.
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
  static int log_fd = -1;
  log_fd = from_;
  // Now the two differ: the log reports FS_JOURNAL_DATA_FL and the new file 0. A set is needed,
  // and its EPERM becomes the refusal.
  Syscalls().ioctl_inode_flags = [](int fd, unsigned long request, int* flags) {
    if (request == FS_IOC_SETFLAGS) {
      errno = EPERM;
      return -1;
    }
    *flags = fd == log_fd ? FS_JOURNAL_DATA_FL : 0;
    return 0;
  };
  EXPECT_EQ(kPathFileAccessError, CopyFileAttributes(from_, to_));
}

TEST_F(FileAttributesTest, AFileSystemWithoutFlagsHasNoneToCopy) {
  SyscallOverride restore;
  // ENOTTY says that the file system does not know the request. That counts as having no flags,
  // not as a failure.
  Syscalls().ioctl_inode_flags = [](int, unsigned long, int*) {
    errno = ENOTTY;
    return -1;
  };
  EXPECT_EQ(0, CopyFileAttributes(from_, to_));
}

}  // namespace
}  // namespace velkor::host::posix
