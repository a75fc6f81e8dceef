/*
 * Lists the bound Unix-domain sockets whose names start with a prefix by asking the kernel's
 * sock_diag netlink interface to dump every AF_UNIX socket. bound_unix_sockets opens the netlink
 * socket with a receive timeout and sends one dump request through send_request. It hands each
 * received datagram to parse_unix_diag_reply, which walks the messages answering that request and
 * reads each socket's name and owner through read_attributes. Reading stops on the dump's done
 * message, a kernel error or a malformed reply. The caller's vector is cleared first and keeps
 * whatever matched before a failure.
 */
#include "vk_common_utility/unix_sockets.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

// Kernels before 5.3 have neither; their headers may lack them too. Older kernels ignore the
// request flag and send no such attribute.
constexpr std::uint32_t kShowOwner = 0x40;     // UDIAG_SHOW_UID
constexpr unsigned short kOwnerAttribute = 7;  // UNIX_DIAG_UID
// One datagram of the dump; the kernel fills at most a page or 32 KiB per datagram.
constexpr std::size_t kReplyBufferBytes = 64 * 1024;
// The kernel answers from its tables at once; a dump that stalls this long is not waited for.
constexpr int kReplyTimeoutSeconds = 5;
// Written into the request and compared on every reply message; messages with another sequence are
// skipped.
constexpr std::uint32_t kRequestSequence = 1;

// The name and owner attributes that follow the message of one socket.
bool read_attributes(const nlmsghdr* message, BoundUnixSocket& socket) {
    // Attributes begin after the netlink header and unix_diag_msg, aligned; a shorter message
    // cannot describe a socket.
    const std::size_t head = NLMSG_LENGTH(sizeof(unix_diag_msg));
    if (message->nlmsg_len < head) return false;
    auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(message) + NLMSG_ALIGN(head));
    auto left = static_cast<unsigned int>(message->nlmsg_len - NLMSG_ALIGN(head));
    for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attribute));
        const std::size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == UNIX_DIAG_NAME) {
            socket.name.assign(data, size);
        } else if (attribute->rta_type == kOwnerAttribute) {
            std::uint32_t owner = 0;
            // An owner payload that is not exactly 32 bits makes the whole message malformed.
            if (size != sizeof owner) return false;
            std::memcpy(&owner, data, sizeof owner);
            socket.owner = static_cast<uid_t>(owner);
        }
    }
    // What is left is shorter than an attribute's header: nothing but padding.
    return left < sizeof(rtattr);
}

// Returns 0 when the whole request went out, the errno of a failed sendto, or EIO on a short send;
// interrupted sends are retried.
int send_request(int fd) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = kRequestSequence;
    message.request.sdiag_family = AF_UNIX;
    // All bits set: sockets in every state are dumped.
    message.request.udiag_states = ~0U;
    message.request.udiag_show = UDIAG_SHOW_NAME | kShowOwner;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;
    return sent == static_cast<ssize_t>(sizeof message) ? 0 : EIO;
}

}  // namespace

UnixDiagReply parse_unix_diag_reply(const void* data, std::size_t size, std::uint32_t sequence,
                                    std::string_view name_prefix, std::vector<BoundUnixSocket>& sockets, int& error) {
    error = 0;
    auto* message = static_cast<const nlmsghdr*>(data);
    auto left = static_cast<unsigned int>(size);
    // Refuses an empty datagram or one larger than the receive buffer, which also keeps the cast
    // to unsigned int exact.
    if (size == 0 || size > kReplyBufferBytes) {
        error = EBADMSG;
        return UnixDiagReply::Failed;
    }
    for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_seq != sequence) continue;  // not an answer to this request
        if (message->nlmsg_type == NLMSG_DONE) return UnixDiagReply::Done;
        if (message->nlmsg_type == NLMSG_ERROR) {
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                error = EBADMSG;
            } else {
                const int code = static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                // The kernel reports a negative errno; zero or a positive value becomes EBADMSG,
                // so Failed never comes with error 0.
                error = code < 0 ? -code : EBADMSG;
            }
            return UnixDiagReply::Failed;
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        BoundUnixSocket socket;
        if (!read_attributes(message, socket)) {
            error = EBADMSG;
            return UnixDiagReply::Failed;
        }
        // Not bound, or another name.
        if (socket.name.empty() || socket.name.compare(0, name_prefix.size(), name_prefix) != 0) continue;
        // Checked before adding, so at most kMaxBoundUnixSockets entries are kept; one more match
        // fails with EMSGSIZE.
        if (sockets.size() == kMaxBoundUnixSockets) {
            error = EMSGSIZE;
            return UnixDiagReply::Failed;
        }
        socket.inode = static_cast<const unix_diag_msg*>(NLMSG_DATA(message))->udiag_ino;
        sockets.push_back(std::move(socket));
    }
    // NLMSG_OK stops once fewer bytes remain than a header or than the length a message states, so
    // any leftover bytes mean a malformed message.
    if (left != 0) {
        error = EBADMSG;  // a message that runs past the datagram
        return UnixDiagReply::Failed;
    }
    // No done message in this datagram: the caller reads the next one.
    return UnixDiagReply::More;
}

int bound_unix_sockets(std::string_view name_prefix, std::vector<BoundUnixSocket>& sockets) {
    sockets.clear();
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return errno;
    const timeval timeout{kReplyTimeoutSeconds, 0};
    // Without this a stalled dump would block recv forever; the timeout is reported below as
    // ETIMEDOUT.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return errno;
    if (const int error = send_request(fd.get()); error != 0) return error;
    std::vector<char> buffer(kReplyBufferBytes);
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's full length, so a datagram bigger than the
        // buffer is refused with EMSGSIZE instead of being parsed cut short.
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
        if (static_cast<std::size_t>(got) > buffer.size()) return EMSGSIZE;
        int error = 0;
        switch (parse_unix_diag_reply(buffer.data(), static_cast<std::size_t>(got), kRequestSequence, name_prefix,
                                      sockets, error)) {
            case UnixDiagReply::Done: return 0;
            case UnixDiagReply::Failed: return error;
            case UnixDiagReply::More: break;
        }
    }
}

}  // namespace vk
