// Runs a program as on a kernel that does not list its sockets (no socket diagnostics): in it and
// in every program it starts, opening a socket-diagnostics netlink socket fails with
// EAFNOSUPPORT; everything else is as it was. Usage: vk_without_socket_diag PROGRAM [ARG...]
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "seccomp_filter.h"

namespace {

using vk::test::kArchOffset;
using vk::test::kAuditArch;
using vk::test::kNumberOffset;

// The low words of the arguments (both targets are little-endian).
constexpr unsigned kFamilyOffset = offsetof(struct seccomp_data, args[0]);
constexpr unsigned kProtocolOffset = offsetof(struct seccomp_data, args[2]);
constexpr int kExitCannotRun = 125;

sock_filter load(unsigned offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
// Goes on when the loaded word is `value`, else skips `to_allow` statements (to the allowing answer).
sock_filter go_on_unless(unsigned value, unsigned char to_allow) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, to_allow);
}
sock_filter answer(unsigned value) { return BPF_STMT(BPF_RET | BPF_K, value); }

bool refuse_socket_diagnostics() {
    const sock_filter program[] = {
        load(kArchOffset),
        go_on_unless(kAuditArch, 7),
        load(kNumberOffset),
        go_on_unless(SYS_socket, 5),
        load(kFamilyOffset),
        go_on_unless(AF_NETLINK, 3),
        load(kProtocolOffset),
        go_on_unless(NETLINK_SOCK_DIAG, 1),
        answer(SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        answer(SECCOMP_RET_ALLOW),
    };
    return vk::test::install_seccomp_filter(program, sizeof program / sizeof program[0], 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return kExitCannotRun;
    }
    if (!refuse_socket_diagnostics()) {
        std::fprintf(stderr, "%s: the system call filter was refused: %s\n", argv[0], std::strerror(errno));
        return kExitCannotRun;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "%s: %s cannot be run: %s\n", argv[0], argv[1], std::strerror(errno));
    return kExitCannotRun;
}
