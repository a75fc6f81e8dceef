// The bound Unix sockets as the kernel lists them: exact name bytes (a line end in a name is no
// line of a table), the creating user whoever holds the socket now (also nobody: in flight), and
// replies that do not parse, or that come from a kernel without owners, read as such.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/unix_sockets.h"

namespace vk {
namespace {

// The user id the forked child switches to; the test expects this id as the owner of the child's
// socket even after the child has exited.
constexpr uid_t kNobody = 65534;

// A stream socket bound to the abstract `name` (without its zero byte); invalid on failure.
UniqueFd bound_socket(const std::string& name) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zero-initialising the address leaves sun_path[0] as the zero byte that makes the name
    // abstract.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length counts the leading zero byte and the name but no terminator, so the kernel keeps
    // exactly these bytes, newlines included; with sun_path at offset 2, the name "ab" gives 2 + 1
    // + 2 = 5.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Either a failed socket call or a failed bind yields a default UniqueFd, which callers test
    // with valid().
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return UniqueFd();
    return fd;
}

// fstat on a socket descriptor reports the socket's inode, the number the test compares with
// BoundUnixSocket::inode; 0 stands for a failed fstat.
std::uint64_t inode_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Passes `fd` over the stream socket `over` as SCM_RIGHTS ancillary data; ancillary data travels
// only with real data, so one byte goes with it, and success means exactly that byte was accepted.
bool send_descriptor(int over, int fd) {
    char byte = 'x';
    iovec data{&byte, 1};
    // CMSG_FIRSTHDR and CMSG_DATA expect a buffer aligned as a cmsghdr, with room here for one
    // int.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(over, &message, 0) == 1;
}

// A linear search by inode; the pointer refers into `sockets` and holds only while that vector is
// unchanged, and it is null when no entry has the inode.
const BoundUnixSocket* find(const std::vector<BoundUnixSocket>& sockets, std::uint64_t inode) {
    const auto it = std::find_if(sockets.begin(), sockets.end(),
                                 [inode](const BoundUnixSocket& socket) { return socket.inode == inode; });
    return it == sockets.end() ? nullptr : &*it;
}

TEST(UnixSockets, BoundSocketsAreListedWithTheirExactNameAndCreatorWhoeverHoldsThem) {
    // The child drops to another user with setresuid, which needs root; root is also the owner
    // expected for the test's own socket.
    ASSERT_EQ(::geteuid(), 0u) << "a socket is made by another user";
    // The pid in the tag keeps these names apart from those of other processes running the test,
    // and the tag is the prefix the listing is filtered by.
    const std::string tag = "vk-unix-sockets-" + std::to_string(::getpid());
    // A name that would add a line to the kernel's text table.
    const std::string forged = tag + "\n0000: 00000002 00000000 00010000 0001 01 1 @" + tag + "-root";
    // The forged text is the socket's real name, newline and fake row included.
    const UniqueFd own = bound_socket(forged);
    ASSERT_TRUE(own.valid()) << std::strerror(errno);

    // Another user's socket, sent to us and never received: no process holds it.
    int pair[2];
    // pair[1] sends the child's socket and pair[0] queues it; nothing ever calls recvmsg, so the
    // descriptor stays queued.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd receiving(pair[0]);
    UniqueFd sending(pair[1]);
    // The child reports its socket's inode over this pipe, since after it exits the parent has no
    // descriptor for it to fstat.
    int inode_pipe[2];
    ASSERT_EQ(::pipe(inode_pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because once setresuid gives up root the process may no
        // longer change its group ids; each failure exits with its own status, which the parent's
        // status check prints.
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(1);
        const UniqueFd theirs = bound_socket(tag + "-user");
        // The inode is read while the child still holds the descriptor; after the send and the
        // exit, only the queued message keeps the socket alive.
        const std::uint64_t inode = inode_of(theirs.get());
        if (!theirs.valid() || !send_descriptor(sending.get(), theirs.get())) ::_exit(2);
        ::_exit(::write(inode_pipe[1], &inode, sizeof inode) == sizeof inode ? 0 : 3);
    }
    ::close(inode_pipe[1]);
    // The parent keeps only the receiving end, whose queue holds the child's socket.
    sending.reset();
    int status = 0;
    // Waiting before the listing means no process holds the child's socket any longer, so it can
    // be listed only as in flight.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::uint64_t in_flight = 0;
    // Exactly eight bytes must arrive; a short read fails the test before the listing is
    // consulted.
    ASSERT_EQ(::read(inode_pipe[0], &in_flight, sizeof in_flight), static_cast<ssize_t>(sizeof in_flight));
    ::close(inode_pipe[0]);

    std::vector<BoundUnixSocket> sockets;
    // The prefix includes the leading zero byte, so only abstract names that begin with the tag
    // match; 0 is the success result.
    ASSERT_EQ(bound_unix_sockets(std::string(1, '\0') + tag, sockets), 0);
    const BoundUnixSocket* ours = find(sockets, inode_of(own.get()));
    ASSERT_NE(ours, nullptr);
    // The name comes back byte for byte, with its leading zero and embedded newline.
    EXPECT_EQ(ours->name, std::string(1, '\0') + forged);
    // The creating user here is root.
    EXPECT_EQ(ours->owner, std::optional<uid_t>(0));
    // Looked up by the inode the child sent, since no descriptor in this process refers to that
    // socket.
    const BoundUnixSocket* theirs = find(sockets, in_flight);
    ASSERT_NE(theirs, nullptr) << "a socket in flight is still bound";
    EXPECT_EQ(theirs->name, std::string(1, '\0') + tag + "-user");
    // The owner stays the user who created the socket, though that process has exited.
    EXPECT_EQ(theirs->owner, std::optional<uid_t>(kNobody));
    // The forged line names no socket.
    EXPECT_TRUE(std::none_of(sockets.begin(), sockets.end(), [&tag](const BoundUnixSocket& socket) {
        return socket.name == std::string(1, '\0') + tag + "-root";
    }));
    // Unbound sockets, and names of other prefixes, are not listed.
    EXPECT_EQ(find(sockets, inode_of(receiving.get())), nullptr);
    EXPECT_TRUE(std::all_of(sockets.begin(), sockets.end(), [&tag](const BoundUnixSocket& socket) {
        // Comparing the first tag.size() + 1 bytes checks the zero byte and the tag as a prefix; a
        // shorter name compares unequal.
        return socket.name.compare(0, tag.size() + 1, std::string(1, '\0') + tag) == 0;
    }));
}

// Builds replies as the kernel sends them.
class Reply {
public:
    // Appends one socket message whose unix_diag_msg sets only the family and inode, then an
    // optional name attribute and, when `owner_bytes` is non-empty, an attribute of type 7 holding
    // those bytes; `sequence` lets a case mark a message as another request's.
    Reply& socket(std::uint64_t inode, const std::optional<std::string>& name, const std::string& owner_bytes,
                  std::uint32_t sequence = 1) {
        std::vector<char> body(NLMSG_ALIGN(sizeof(unix_diag_msg)));
        unix_diag_msg message{};
        message.udiag_family = AF_UNIX;
        // udiag_ino holds 32 bits; the small inodes used here fit.
        message.udiag_ino = static_cast<std::uint32_t>(inode);
        std::memcpy(body.data(), &message, sizeof message);
        if (name) attribute(body, UNIX_DIAG_NAME, *name);
        if (!owner_bytes.empty()) attribute(body, 7, owner_bytes);
        return add(SOCK_DIAG_BY_FAMILY, body, sequence);
    }
    // The field holds the code negated, so error(EPERM) stores -EPERM.
    Reply& error(int code) { return error_field(-code); }
    // An error message whose field holds `recorded` as it stands.
    Reply& error_field(int recorded) {
        nlmsgerr error{};
        error.error = recorded;
        std::vector<char> body(sizeof error);
        std::memcpy(body.data(), &error, sizeof error);
        return add(NLMSG_ERROR, body, 1);
    }
    // The end message carries a zeroed body the size of an int.
    Reply& done() { return add(NLMSG_DONE, std::vector<char>(sizeof(int)), 1); }
    // Claims `extra` bytes more than the last message has.
    Reply& overstate_last(std::uint32_t extra) {
        // Rewrites the header of the message appended last, found at last_, so that its claimed
        // length runs past the datagram while its bytes stay as they are.
        nlmsghdr header{};
        std::memcpy(&header, bytes_.data() + last_, sizeof header);
        header.nlmsg_len += extra;
        std::memcpy(bytes_.data() + last_, &header, sizeof header);
        return *this;
    }
    // A message of `length` bytes as its header says, of which only `body` follows (no padding).
    Reply& raw(std::uint32_t length, unsigned short type, const std::string& body, std::uint32_t sequence = 1) {
        // Unlike add, nothing is padded and `length` need not match the bytes present, so a case
        // can claim 17 bytes against 16 of header and 1 of body.
        nlmsghdr header{};
        header.nlmsg_len = length;
        header.nlmsg_type = type;
        header.nlmsg_seq = sequence;
        // last_ marks this message for overstate_last.
        last_ = bytes_.size();
        bytes_.resize(last_ + sizeof header);
        std::memcpy(bytes_.data() + last_, &header, sizeof header);
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    // A socket's message whose one attribute claims `claimed` bytes and has `data`.
    Reply& socket_with_attribute(std::uint64_t inode, unsigned short claimed, const std::string& data) {
        // Room for the message and one attribute header whose length is set freely; `data` follows
        // it unpadded.
        std::vector<char> body(NLMSG_ALIGN(sizeof(unix_diag_msg)) + sizeof(rtattr));
        unix_diag_msg message{};
        message.udiag_family = AF_UNIX;
        message.udiag_ino = static_cast<std::uint32_t>(inode);
        std::memcpy(body.data(), &message, sizeof message);
        rtattr header{};
        header.rta_type = UNIX_DIAG_NAME;
        header.rta_len = claimed;
        std::memcpy(body.data() + NLMSG_ALIGN(sizeof(unix_diag_msg)), &header, sizeof header);
        body.insert(body.end(), data.begin(), data.end());
        return add(SOCK_DIAG_BY_FAMILY, body, 1);
    }
    // Drops the last `count` bytes (a datagram cut short).
    Reply& cut(std::size_t count) {
        // Used to remove trailing padding or part of a header; `count` must not exceed the bytes
        // present.
        bytes_.resize(bytes_.size() - count);
        return *this;
    }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    // Appends an rtattr whose rta_len counts header and data while the space taken is rounded up
    // to 4, with zeroed padding from resize; 5 data bytes give rta_len 9 in 12 bytes.
    static void attribute(std::vector<char>& body, unsigned short type, const std::string& data) {
        rtattr header{};
        header.rta_type = type;
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
        const std::size_t at = body.size();
        body.resize(at + RTA_SPACE(data.size()));
        std::memcpy(body.data() + at, &header, sizeof header);
        std::memcpy(body.data() + at + RTA_LENGTH(0), data.data(), data.size());
    }
    // Pads each message to NLMSG_SPACE so the next one starts 4-aligned, while nlmsg_len leaves
    // the padding out; a 25-byte body gives length 41 in 44 bytes.
    Reply& add(unsigned short type, const std::vector<char>& body, std::uint32_t sequence) {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
        header.nlmsg_type = type;
        header.nlmsg_seq = sequence;
        last_ = bytes_.size();
        bytes_.resize(last_ + NLMSG_SPACE(body.size()));
        std::memcpy(bytes_.data() + last_, &header, sizeof header);
        std::memcpy(bytes_.data() + last_ + NLMSG_LENGTH(0), body.data(), body.size());
        return *this;
    }
    std::vector<char> bytes_;
    // Offset in bytes_ of the message appended most recently.
    std::size_t last_ = 0;
};

// The four bytes of `owner` in host byte order.
std::string owner_bytes(std::uint32_t owner) { return std::string(reinterpret_cast<const char*>(&owner), 4); }

TEST(UnixSockets, RepliesAreReadAsTheKernelMeantThem) {
    // Five bytes starting with the zero byte, so the name falls under the prefix "\0na" given to
    // the parser.
    const std::string abstract = std::string("\0name", 5);
    // result and error are what the parser must return and store; sockets is checked only when
    // result is not Failed.
    struct Case {
        const char* name;
        Reply reply;
        UnixDiagReply result;
        int error;
        std::vector<BoundUnixSocket> sockets;
    };
    // In the case of socket 25, the body holds 16 bytes of unix_diag_msg, 4 of attribute header
    // and 5 of name, so nlmsg_len is 41 in 44 padded bytes; cut(3) leaves a datagram of exactly 41
    // bytes, which must still parse, and with no owner attribute the owner is nullopt. Messages of
    // sequence 9, of another type, without a name or outside the prefix are skipped rather than
    // failing.
    const Case cases[] = {
        {"owner told",
         Reply().socket(11, abstract, owner_bytes(65534)),
         UnixDiagReply::More,
         0,
         {{11, abstract, 65534}}},
        // A kernel before 5.3 sends no owner.
        {"owner not told",
         Reply().socket(12, abstract, "").done(),
         UnixDiagReply::Done,
         0,
         {{12, abstract, std::nullopt}}},
        {"unbound, other requests' and other names' sockets skipped",
         Reply()
             .socket(13, std::nullopt, owner_bytes(0))
             .socket(14, abstract, owner_bytes(0), 9)
             .socket(17, std::string("\0other", 6), owner_bytes(0))
             .socket(18, std::string("/run/name\0", 10), owner_bytes(0))
             .done(),
         UnixDiagReply::Done,
         0,
         {}},
        {"owner of another size",
         Reply().socket(15, abstract, std::string(2, '\0')),
         UnixDiagReply::Failed,
         EBADMSG,
         {}},
        {"message past the datagram",
         Reply().socket(16, abstract, owner_bytes(0)).overstate_last(8),
         UnixDiagReply::Failed,
         EBADMSG,
         {}},
        {"kernel error", Reply().error(EPERM), UnixDiagReply::Failed, EPERM, {}},
        // Error fields that hold no negated errno: the reply does not parse.
        {"an error field of INT_MIN", Reply().error_field(INT_MIN), UnixDiagReply::Failed, EBADMSG, {}},
        {"an error field past the errno range", Reply().error_field(-4096), UnixDiagReply::Failed, EBADMSG, {}},
        {"the largest errno", Reply().error(4095), UnixDiagReply::Failed, 4095, {}},
        // Lengths that are no multiple of 4: the last message's padding is missing.
        {"a 17-byte socket message", Reply().raw(17, SOCK_DIAG_BY_FAMILY, "\x01"), UnixDiagReply::Failed, EBADMSG, {}},
        {"a 17-byte message of another request", Reply().raw(17, SOCK_DIAG_BY_FAMILY, "\x01", 9), UnixDiagReply::More,
         0, {}},
        {"a 17-byte message of another kind", Reply().raw(17, NLMSG_NOOP, "\x01"), UnixDiagReply::More, 0, {}},
        {"a socket, then an unpadded end",
         Reply().socket(21, abstract, owner_bytes(0)).raw(18, NLMSG_DONE, std::string(2, '\0')),
         UnixDiagReply::Done,
         0,
         {{21, abstract, 0}}},
        {"a socket, then an unpadded message of another kind",
         Reply().socket(22, abstract, owner_bytes(0)).raw(17, NLMSG_NOOP, "\x01"),
         UnixDiagReply::More,
         0,
         {{22, abstract, 0}}},
        {"an attribute past its message", Reply().socket_with_attribute(23, 200, "\0name"), UnixDiagReply::Failed,
         EBADMSG, {}},
        {"an attribute shorter than its header", Reply().socket_with_attribute(24, 2, "\0name"),
         UnixDiagReply::Failed, EBADMSG, {}},
        {"an unpadded name attribute ending the datagram",
         Reply().socket_with_attribute(25, 9, std::string("\0name", 5)).cut(3),
         UnixDiagReply::More,
         0,
         {{25, std::string("\0name", 5), std::nullopt}}},
        {"a header cut short", Reply().socket(26, abstract, owner_bytes(0)).raw(16, NLMSG_DONE, "").cut(6),
         UnixDiagReply::Failed, EBADMSG, {}},
        {"a socket message shorter than a socket's", Reply().raw(20, SOCK_DIAG_BY_FAMILY, std::string(4, '\0')),
         UnixDiagReply::Failed, EBADMSG, {}},
        {"an error message cut short", Reply().raw(20, NLMSG_ERROR, std::string(4, '\xff')), UnixDiagReply::Failed,
         EBADMSG, {}},
    };
    // Each case runs twice, first one byte off alignment and then aligned; the result is checked
    // both times, while error and sockets are checked from the aligned run only.
    for (const Case& c : cases) {
        // Each reply alone on the heap, so that a read past it is seen; and once more off its alignment.
        const std::vector<char> alone = c.reply.bytes();
        std::vector<char> shifted(alone.size() + 1);
        std::copy(alone.begin(), alone.end(), shifted.begin() + 1);
        std::vector<BoundUnixSocket> sockets;
        // -1 shows whether the parser stored anything; successful cases expect it to store 0.
        int error = -1;
        for (const char* bytes : {static_cast<const char*>(shifted.data() + 1), alone.data()}) {
            sockets.clear();
            error = -1;
            EXPECT_EQ(parse_unix_diag_reply(bytes, alone.size(), 1, std::string("\0na", 3), sockets, error), c.result)
                << c.name;
        }
        EXPECT_EQ(error, c.error) << c.name;
        // After Failed, whatever the parser added to sockets is not checked.
        if (c.result == UnixDiagReply::Failed) continue;
        ASSERT_EQ(sockets.size(), c.sockets.size()) << c.name;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            EXPECT_EQ(sockets[i].inode, c.sockets[i].inode) << c.name;
            EXPECT_EQ(sockets[i].name, c.sockets[i].name) << c.name;
            EXPECT_EQ(sockets[i].owner, c.sockets[i].owner) << c.name;
        }
    }
}

}  // namespace
}  // namespace vk
