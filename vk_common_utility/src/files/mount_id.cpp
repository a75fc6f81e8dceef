/*
 * Finds the mount id of an open descriptor in three ways, each giving -1 when it cannot tell.
 * mount_id_of() tries statx first, then a file handle, then the descriptor's fdinfo text, and
 * takes the first non-negative answer.
 */
#include "files/mount_id.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <string>

#include "vk_common_utility/files/bounded_read.h"

namespace vk {
namespace {

// /proc/self/fdinfo/N is a few short lines.
constexpr std::uint64_t kFdInfoMaxBytes = 4096;
// The leading newline makes the key match only at the start of a line.
constexpr char kMountIdKey[] = "\nmnt_id:";

}  // namespace

int mount_id_from_statx(int fd) {
    // Through syscall(): the C library of the oldest systems has no statx of its own.
    struct statx st {};
    // An empty path with AT_EMPTY_PATH makes statx describe `fd` itself.
    if (::syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) return -1;
    // The kernel may leave the mount id out of the mask, and ids too large for an int are refused
    // rather than truncated.
    if ((st.stx_mask & STATX_MNT_ID) == 0 || st.stx_mnt_id > static_cast<std::uint64_t>(INT_MAX)) return -1;
    return static_cast<int>(st.stx_mnt_id);
}

int mount_id_from_handle(int fd) {
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    // Tells the kernel how much room follows the header.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = -1;
    if (::name_to_handle_at(fd, "", handle, &mount_id, AT_EMPTY_PATH) != 0) return -1;
    return mount_id;
}

int mount_id_from_proc(int fd) {
    std::string info;
    int error = 0;
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    if (read_file_bounded(path, info, error, kFdInfoMaxBytes) != BoundedRead::Ok) return -1;
    // Lets the key match on the first line too.
    info.insert(info.begin(), '\n');
    const std::size_t key = info.find(kMountIdKey);
    if (key == std::string::npos) return -1;
    // sizeof counts the terminating NUL, so the key's 8 characters are skipped, not 9;
    // "mnt_id:\t27" then parses as 27 once the tab is passed.
    const char* begin = info.c_str() + key + sizeof kMountIdKey - 1;
    const char* end = info.c_str() + info.size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    int mount_id = -1;
    const auto [next, failure] = std::from_chars(begin, end, mount_id);
    if (failure != std::errc() || next == begin) return -1;
    return mount_id;
}

int mount_id_of(int fd) {
    const int from_statx = mount_id_from_statx(fd);
    if (from_statx >= 0) return from_statx;
    const int from_handle = mount_id_from_handle(fd);
    return from_handle >= 0 ? from_handle : mount_id_from_proc(fd);
}

}  // namespace vk
