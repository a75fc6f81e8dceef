// Fake IPMI devices: an eventfd for the program, a connection to the simulator behind it.
#include <fcntl.h>
#include <linux/ipmi.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ipmi_rig/wire.h"
#include "shim_core.h"

namespace vk::ipmi_shim {
namespace {

// Our connections live high up, so the program's own descriptors keep the numbers a real
// device open would give them.
constexpr int kFirstLinkDescriptor = 700;

// Both outlive the exit-time destructors, whose closes still come here.
std::mutex& table_mutex() {
    // Allocated with new and never deleted, so no static destructor runs on it. A close() issued
    // by another exit-time destructor can therefore still lock it.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}
// Maps each eventfd number handed to the program to its Device. It is never freed, for the same
// reason as the mutex.
std::map<int, Device>& table() {
    static std::map<int, Device>* devices = new std::map<int, Device>();
    return *devices;
}

// A descriptor closed through real close() when the holder goes.
class ShimFd {
public:
    explicit ShimFd(int fd) : fd_(fd) {}
    ~ShimFd() {
        // Uses real().close and not ::close. The interposed close would enter close_device and
        // lock table_mutex, which open_device already holds while its ShimFd objects are
        // destroyed.
        if (fd_ >= 0) real().close(fd_);
    }
    ShimFd(const ShimFd&) = delete;
    ShimFd& operator=(const ShimFd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor out and sets fd_ to -1, so the destructor leaves it open.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Sends the text as one datagram. When passed_fd >= 0 it also sends an SCM_RIGHTS message, which
// gives the simulator its own descriptor for the same eventfd. MSG_NOSIGNAL turns a closed peer
// into an error instead of SIGPIPE. Returns true only if the whole text went out.
bool send_packet(int link, const std::string& text, int passed_fd = -1) {
    struct iovec vector {
        const_cast<char*>(text.data()), text.size()
    };
    struct msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // An aligned buffer sized for exactly one descriptor, as CMSG_FIRSTHDR and CMSG_DATA require.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed_fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passed_fd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(link, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(text.size());
}

// One recv returns one whole packet, because SOCK_SEQPACKET keeps packet boundaries. A result of 0
// means the simulator closed the connection, and that returns false just as an error does.
bool receive_packet(int link, std::string& text) {
    char buffer[ipmi_rig::kMaxPacket];
    ssize_t got;
    do {
        got = ::recv(link, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    text.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

// Reads packets until the simulator's reply to our last request; answers that arrive in the
// meantime wait in the device's queue.
bool receive_reply(Device& device, std::string& reply) {
    while (receive_packet(device.link, reply)) {
        // rfind with position 0 is a prefix test: any packet not starting with "answer " is taken
        // as the reply.
        if (reply.rfind("answer ", 0) != 0) return true;
        device.answers.push_back(reply);
    }
    return false;
}

// Returns -1 when the socket variable is unset or empty, or when the path would leave no room for
// sun_path's terminating NUL. If duplicating to 700 or above fails, the original low descriptor is
// kept. If it succeeds, the ShimFd closes the low one.
int connect_simulator() {
    const char* socket_path = std::getenv(ipmi_rig::kEnvSocket);
    if (socket_path == nullptr || *socket_path == '\0') return -1;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, socket_path);
    ShimFd socket_fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (socket_fd.get() < 0) return -1;
    if (::connect(socket_fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return -1;
    const int high = ::fcntl(socket_fd.get(), F_DUPFD_CLOEXEC, kFirstLinkDescriptor);
    return high >= 0 ? high : socket_fd.release();
}

// Sets errno and returns -1, the failure form that the open and ioctl wrappers return to the
// program.
int fail(int error) {
    errno = error;
    return -1;
}

struct Answer {
    long msgid = 0;
    std::uint8_t netfn = 0;
    std::uint8_t cmd = 0;
    std::string data;
};

// Needs at least four words. For example, "answer 7 07 01 00 5a" gives msgid 7, netfn 0x07, cmd
// 0x01 and data {0x00, 0x5a}. Any word after the first that is not a hex byte fails the whole
// packet.
bool parse_answer(const std::string& packet, Answer& answer) {
    const auto words = ipmi_rig::split_words(packet);
    if (words.size() < 4 || words[0] != "answer") return false;
    answer.msgid = std::strtol(words[1].c_str(), nullptr, 10);
    if (!ipmi_rig::parse_hex_byte(words[2], answer.netfn) || !ipmi_rig::parse_hex_byte(words[3], answer.cmd))
        return false;
    for (std::size_t i = 4; i < words.size(); ++i) {
        std::uint8_t byte = 0;
        if (!ipmi_rig::parse_hex_byte(words[i], byte)) return false;
        answer.data.push_back(static_cast<char>(byte));
    }
    return true;
}

// Rejects what the checks below reject before anything reaches the simulator: only a
// system-interface address on the BMC channel is accepted, with at most IPMI_MAX_MSG_LENGTH data
// bytes. It then waits for the send reply. The answer itself arrives later, through
// receive_message.
int send_command(int fd, Device& device, const struct ipmi_req* request) {
    if (request == nullptr) return fail(EFAULT);
    const auto* address = reinterpret_cast<const struct ipmi_system_interface_addr*>(request->addr);
    if (address == nullptr || request->addr_len < sizeof(struct ipmi_system_interface_addr) ||
        address->addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE || address->channel != IPMI_BMC_CHANNEL) {
        record("send %d EINVAL address", fd);
        return fail(EINVAL);
    }
    if (request->msg.data_len > IPMI_MAX_MSG_LENGTH || (request->msg.data_len > 0 && request->msg.data == nullptr)) {
        record("send %d EMSGSIZE %u data bytes", fd, static_cast<unsigned>(request->msg.data_len));
        return fail(EMSGSIZE);
    }
    char head[96];
    std::snprintf(head, sizeof head, "send %ld %02x %02x", request->msgid, request->msg.netfn, request->msg.cmd);
    // hex_bytes puts a space before each byte, so appending it to head yields "send MSGID NETFN
    // CMD 00 11 ...".
    const std::string bytes = ipmi_rig::hex_bytes(request->msg.data, request->msg.data_len);
    std::string reply;
    if (!send_packet(device.link, head + bytes) || !receive_reply(device, reply)) {
        record("send %d EIO simulator gone", fd);
        return fail(EIO);
    }
    const auto words = ipmi_rig::split_words(reply);
    // Only a two-word reply starting with "fail" becomes an error. Any other reply, "ok" included,
    // counts as success.
    if (!words.empty() && words[0] == "fail" && words.size() == 2) {
        const int error = static_cast<int>(std::strtol(words[1].c_str(), nullptr, 10));
        record("send %d %ld %02x %02x errno %d", fd, request->msgid, request->msg.netfn, request->msg.cmd, error);
        return fail(error);
    }
    record("send %d %ld %02x %02x ok", fd, request->msgid, request->msg.netfn, request->msg.cmd);
    return 0;
}

// First takes one count from the eventfd. With EFD_SEMAPHORE each read removes exactly 1, and the
// descriptor is nonblocking, so EAGAIN means no answer is pending. It then prefers an answer
// already queued by receive_reply over reading the socket.
int receive_message(int fd, Device& device, struct ipmi_recv* message, bool truncate) {
    if (message == nullptr) return fail(EFAULT);
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        record("receive %d EAGAIN", fd);
        return fail(EAGAIN);
    }
    std::string packet;
    if (!device.answers.empty()) {
        packet = device.answers.front();
        device.answers.pop_front();
    } else if (!receive_packet(device.link, packet)) {
        record("receive %d EIO simulator gone", fd);
        return fail(EIO);
    }
    Answer answer;
    if (!parse_answer(packet, answer)) {
        record("receive %d EIO bad answer packet", fd);
        return fail(EIO);
    }
    // Restores the answer to the front of the queue and adds 1 back to the eventfd. The program's
    // next receive then sees the same answer and the same readiness.
    auto put_back = [&] {
        device.answers.push_front(packet);
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) record("receive %d lost an answer", fd);
    };
    struct ipmi_system_interface_addr from {};
    from.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    from.channel = IPMI_BMC_CHANNEL;
    from.lun = 0;
    if (message->addr == nullptr || message->addr_len < sizeof from) {
        put_back();
        record("receive %d EINVAL address buffer", fd);
        return fail(EINVAL);
    }
    int result = 0;
    std::size_t length = answer.data.size();
    // Example: a 300-byte answer into a 255-byte buffer. Plain receive leaves the answer queued
    // and fails with EMSGSIZE. The truncating receive copies 255 bytes, fills in every field, and
    // still returns -1 with EMSGSIZE.
    if (length > message->msg.data_len) {
        if (!truncate) {
            put_back();
            record("receive %d EMSGSIZE kept", fd);
            return fail(EMSGSIZE);
        }
        length = message->msg.data_len;
        result = EMSGSIZE;
    }
    std::memcpy(message->addr, &from, sizeof from);
    message->addr_len = sizeof from;
    message->recv_type = IPMI_RESPONSE_RECV_TYPE;
    message->msgid = answer.msgid;
    message->msg.netfn = answer.netfn;
    message->msg.cmd = answer.cmd;
    if (length > 0 && message->msg.data != nullptr) std::memcpy(message->msg.data, answer.data.data(), length);
    message->msg.data_len = static_cast<unsigned short>(length);
    // Records the answer's full size, not the number of bytes copied.
    record("receive %d %ld %02x %02x %s %zu bytes", fd, answer.msgid, answer.netfn, answer.cmd,
           result == 0 ? "ok" : "EMSGSIZE", answer.data.size());
    return result == 0 ? 0 : fail(result);
}

}  // namespace

// An exact string comparison against the listed paths, so a differently spelled path to the same
// file is not taken over.
bool is_device_path(const char* path) {
    if (path == nullptr) return false;
    for (const char* device : ipmi_rig::kDevicePaths) {
        if (std::strcmp(path, device) == 0) return true;
    }
    return false;
}

// Holds the table lock for the whole open. Every failure after the connect attempt reports ENOENT,
// except an eventfd failure, which keeps its own errno. The ShimFd holders close whatever was made
// on each failure path.
int open_device(const char* path, int flags) {
    std::lock_guard lock(table_mutex());
    ShimFd link(connect_simulator());
    if (link.get() < 0) {
        record("open %s ENOENT", path);
        return fail(ENOENT);
    }
    ShimFd event(::eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | ((flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0)));
    if (event.get() < 0) {
        const int error = errno;
        record("open %s errno %d", path, error);
        return fail(error);
    }
    char hello[256];
    std::snprintf(hello, sizeof hello, "open %s %d %d", path, static_cast<int>(::getpid()),
                  static_cast<int>(::gettid()));
    // link is set before receive_reply because it reads through device.link.
    Device device;
    device.link = link.get();
    std::string reply;
    if (!send_packet(link.get(), hello, event.get()) || !receive_reply(device, reply) || reply.rfind("ok", 0) != 0) {
        record("open %s ENOENT", path);
        return fail(ENOENT);
    }
    // Both descriptors are released only after the simulator answers "ok"; the eventfd number
    // becomes the program's descriptor.
    device.fd = event.release();
    device.link = link.release();
    table()[device.fd] = device;
    record("open %s %d", path, device.fd);
    return device.fd;
}

bool is_device(int fd) {
    std::lock_guard lock(table_mutex());
    return table().count(fd) != 0;
}

// Runs after a real open returns fd. If the kernel reused that number, the old device's eventfd
// was closed without passing through close_device, so the stale entry is dropped and its link
// closed.
void forget_stale(int fd) {
    if (fd < 0) return;
    std::lock_guard lock(table_mutex());
    auto found = table().find(fd);
    if (found == table().end()) return;
    real().close(found->second.link);
    table().erase(found);
    record("stale %d", fd);
}

// Returns false for descriptors that are not devices, so the caller tries the next handler. The
// link is closed before the eventfd, and result receives the real close's return value.
bool close_device(int fd, int& result) {
    std::lock_guard lock(table_mutex());
    auto found = table().find(fd);
    if (found == table().end()) return false;
    real().close(found->second.link);
    table().erase(found);
    result = real().close(fd);
    record("close %d", fd);
    return true;
}

// The lock stays held across send_command's socket round trip, so another thread's device calls
// wait for it. The two receive requests differ only in how they treat an answer too long for the
// buffer.
int device_ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(table_mutex());
    auto found = table().find(fd);
    if (found == table().end()) return fail(EBADF);
    switch (request) {
        case IPMICTL_SEND_COMMAND:
            return send_command(fd, found->second, static_cast<const struct ipmi_req*>(argument));
        case IPMICTL_RECEIVE_MSG_TRUNC:
            return receive_message(fd, found->second, static_cast<struct ipmi_recv*>(argument), true);
        case IPMICTL_RECEIVE_MSG:
            return receive_message(fd, found->second, static_cast<struct ipmi_recv*>(argument), false);
        default: record("ioctl %d %#lx ENOTTY", fd, request); return fail(ENOTTY);
    }
}

}  // namespace vk::ipmi_shim
