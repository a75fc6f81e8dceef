#include "vk_common_utility/process/unix_sockets.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/netlink_error.h"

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
constexpr std::uint32_t kRequestSequence = 1;

// A record of type T copied from `bytes` at `at` (the datagram need not be aligned for it).
template <typename T>
T record_at(const unsigned char* bytes, std::size_t at) {
    T record{};
    std::memcpy(&record, bytes + at, sizeof record);
    return record;
}

// Where the record after one of `length` bytes at `at` starts, records being aligned to
// `alignment`; `end` once its aligned length reaches or passes `end` (the last record's padding
// may be missing).
std::size_t next_record(std::size_t at, std::size_t length, std::size_t alignment, std::size_t end) {
    const std::size_t aligned = (length + alignment - 1) & ~(alignment - 1);
    return aligned >= end - at ? end : at + aligned;
}

// The name and owner attributes that follow the message of one socket, the `length` bytes at
// `message`.
bool read_attributes(const unsigned char* message, std::size_t length, BoundUnixSocket& socket) {
    const std::size_t head = NLMSG_LENGTH(sizeof(unix_diag_msg));
    if (length < head) return false;
    std::size_t at = std::min<std::size_t>(NLMSG_ALIGN(head), length);
    // What is left is shorter than an attribute's header: nothing but padding.
    while (length - at >= sizeof(rtattr)) {
        const auto attribute = record_at<rtattr>(message, at);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - at) return false;
        const auto* data = reinterpret_cast<const char*>(message + at + RTA_LENGTH(0));
        const std::size_t size = attribute.rta_len - RTA_LENGTH(0);
        if (attribute.rta_type == UNIX_DIAG_NAME) {
            socket.name.assign(data, size);
        } else if (attribute.rta_type == kOwnerAttribute) {
            std::uint32_t owner = 0;
            if (size != sizeof owner) return false;
            std::memcpy(&owner, data, sizeof owner);
            socket.owner = static_cast<uid_t>(owner);
        }
        at = next_record(at, attribute.rta_len, RTA_ALIGNTO, length);
    }
    return true;
}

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
    error = EBADMSG;
    if (data == nullptr || size == 0 || size > kReplyBufferBytes) return UnixDiagReply::Failed;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
    while (at < size) {
        // A message that runs past the datagram, or a rest shorter than a message's header.
        if (size - at < sizeof(nlmsghdr)) return UnixDiagReply::Failed;
        const auto header = record_at<nlmsghdr>(bytes, at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - at) return UnixDiagReply::Failed;
        const std::size_t length = header.nlmsg_len;
        const unsigned char* message = bytes + at;
        at = next_record(at, length, NLMSG_ALIGNTO, size);
        if (header.nlmsg_seq != sequence) continue;  // not an answer to this request
        if (header.nlmsg_type == NLMSG_DONE) {
            error = 0;
            return UnixDiagReply::Done;
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            if (length >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int number = netlink_error_number(record_at<nlmsgerr>(message, NLMSG_HDRLEN).error);
                if (number != 0) error = number;
            }
            return UnixDiagReply::Failed;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        BoundUnixSocket socket;
        if (!read_attributes(message, length, socket)) return UnixDiagReply::Failed;
        // Not bound, or another name.
        if (socket.name.empty() || socket.name.compare(0, name_prefix.size(), name_prefix) != 0) continue;
        if (sockets.size() == kMaxBoundUnixSockets) {
            error = EMSGSIZE;
            return UnixDiagReply::Failed;
        }
        socket.inode = record_at<unix_diag_msg>(message, NLMSG_HDRLEN).udiag_ino;
        sockets.push_back(std::move(socket));
    }
    error = 0;
    return UnixDiagReply::More;
}

int bound_unix_sockets(std::string_view name_prefix, std::vector<BoundUnixSocket>& sockets) {
    sockets.clear();
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return errno;
    const timeval timeout{kReplyTimeoutSeconds, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return errno;
    if (const int error = send_request(fd.get()); error != 0) return error;
    std::vector<char> buffer(kReplyBufferBytes);
    for (;;) {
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
