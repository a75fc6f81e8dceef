// Linked into test programs that also run as on an older kernel: with VK_TEST_OLD_KERNEL=1 in
// the environment, the system calls that older kernels lack answer ENOSYS in this process and
// in every program it starts, before main() runs. pidfd_open came with Linux 5.3, getrandom
// with 3.17; the oldest kernels the package runs on (3.10) have neither.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seccomp_filter.h"

namespace {

using vk::test::kArchOffset;
using vk::test::kAuditArch;
using vk::test::kNumberOffset;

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
    return vk::test::install_seccomp_filter(program, sizeof program / sizeof program[0], SECCOMP_FILTER_FLAG_TSYNC);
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
