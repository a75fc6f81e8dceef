// Linked into test programs that also run as on an older kernel: with VK_TEST_OLD_KERNEL=1 in
// the environment, the system calls that older kernels lack answer ENOSYS in this process and
// in every program it starts, before main() runs. pidfd_open came with Linux 5.3, getrandom
// with 3.17; the oldest kernels the package runs on (3.10) have neither.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

constexpr unsigned kArchOffset = offsetof(struct seccomp_data, arch);
constexpr unsigned kNumberOffset = offsetof(struct seccomp_data, nr);

sock_filter statement(unsigned short code, unsigned value) { return BPF_STMT(code, value); }
sock_filter jump_if_equal(unsigned value, unsigned char if_true, unsigned char if_false) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, if_true, if_false);
}

// Installs the filter for every thread of the process; false with errno when the kernel refused.
bool answer_enosys_for_newer_calls() {
    const sock_filter program[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, kArchOffset),
        jump_if_equal(kAuditArch, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, kNumberOffset),
        jump_if_equal(SYS_pidfd_open, 2, 0),
        jump_if_equal(SYS_getrandom, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
    };
    sock_fprog filter{};
    filter.len = static_cast<unsigned short>(sizeof program / sizeof program[0]);
    filter.filter = const_cast<sock_filter*>(program);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

[[maybe_unused]] const bool old_kernel_mode = [] {
    const char* wanted = std::getenv("VK_TEST_OLD_KERNEL");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return false;
    if (!answer_enosys_for_newer_calls()) {
        std::fprintf(stderr, "VK_TEST_OLD_KERNEL: the system call filter was refused: %s\n", std::strerror(errno));
        std::abort();
    }
    return true;
}();

}  // namespace
