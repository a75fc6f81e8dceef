// The error field of a netlink error message, read as the errno it stands for.
#pragma once

#include <cerrno>
#include <cstdint>

namespace vk {

// The largest errno the kernel reports (its MAX_ERRNO).
inline constexpr std::int32_t kMaxKernelErrno = 4095;

// The kernel sends an errno negated, and 0 for an acknowledgement: the errno, or 0. Any other
// value is none the kernel sends (it is never negated: INT_MIN has no negative): EBADMSG.
constexpr int netlink_error_number(std::int32_t field) {
    if (field == 0) return 0;
    if (field < 0 && field >= -kMaxKernelErrno) return -field;
    return EBADMSG;
}

}  // namespace vk
