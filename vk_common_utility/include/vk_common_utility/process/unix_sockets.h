// The Unix sockets of the caller's network namespace that are bound to a name, as the kernel's
// socket diagnostics (NETLINK_SOCK_DIAG) list them: the name's exact bytes and the user that
// created the socket, whatever process holds it, or none (a socket in flight in a message).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

struct BoundUnixSocket {
    // The socket's inode number (st_ino of a descriptor of it).
    std::uint64_t inode = 0;
    // The bound address's name: an abstract name starts with its zero byte.
    std::string name;
    // The user that created the socket; absent where the kernel does not tell (before Linux 5.3).
    std::optional<uid_t> owner;
};

// More sockets than this of the names asked for are not taken (an error); no host binds that
// many names.
inline constexpr std::size_t kMaxBoundUnixSockets = 1U << 20;

// Lists the bound sockets whose names start with `name_prefix` (an abstract name's with its zero
// byte) into `sockets`; 0, or the errno of the failure (EAFNOSUPPORT or ENOENT where the kernel
// has no Unix socket diagnostics, EMSGSIZE for too many sockets, EBADMSG for a reply that does
// not parse, ETIMEDOUT when the kernel does not answer in time).
int bound_unix_sockets(std::string_view name_prefix, std::vector<BoundUnixSocket>& sockets);

// The kernel's reply, one received datagram at a time (exposed for tests).
enum class UnixDiagReply {
    More,   // the dump goes on in the next datagram
    Done,   // the dump is complete
    Failed  // `error` tells why; `sockets` is incomplete
};
UnixDiagReply parse_unix_diag_reply(const void* data, std::size_t size, std::uint32_t sequence,
                                    std::string_view name_prefix, std::vector<BoundUnixSocket>& sockets, int& error);

}  // namespace vk
