// The system call filters of the test rig's older-kernel stand-ins: the architecture that a
// filter checks first, where the words it loads lie, and installing it.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace vk::test {

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

inline constexpr unsigned kArchOffset = offsetof(struct seccomp_data, arch);
inline constexpr unsigned kNumberOffset = offsetof(struct seccomp_data, nr);

// Installs `count` statements of `program` for this process and the programs it starts, with
// `flags`; false with errno when the kernel refused.
inline bool install_seccomp_filter(const sock_filter* program, std::size_t count, unsigned flags) {
    sock_fprog filter{};
    filter.len = static_cast<unsigned short>(count);
    filter.filter = const_cast<sock_filter*>(program);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter) == 0;
}

}  // namespace vk::test
