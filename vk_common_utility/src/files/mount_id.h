// Which mount a file lies on. Two folders of one file system can still be different mounts (a
// bind mount), which their device numbers do not tell.
#pragma once

namespace vk {

// From statx: kernels since 5.8, every file system. -1 when it cannot tell.
int mount_id_from_statx(int fd);
// From a file handle: every kernel since 2.6.39, on file systems that hand out file handles
// (ext4, xfs, btrfs, tmpfs, ...). -1 when it cannot tell.
int mount_id_from_handle(int fd);
// From /proc/self/fdinfo: kernels since 3.15, every file system. -1 when it cannot tell.
int mount_id_from_proc(int fd);
// The first of the three that tells; -1 when none does.
int mount_id_of(int fd);

}  // namespace vk
