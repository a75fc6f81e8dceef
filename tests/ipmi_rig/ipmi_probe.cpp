// A small program that talks to an IPMI device the way a driver client does, step by step,
// and prints what happened, one line per event. Run it under the IPMI shim to see the rig's
// behaviour from the program's side.
//
// Steps (arguments, in order):
//   open               open the first of the three device paths that opens
//   open:PATH          open PATH
//   send:NN:CC[:DD...] send netfn NN, cmd CC and data bytes (hex) on the open device, then
//                      receive its answer like a driver client: up to `attempts` waits of
//                      20 s, skipping answers of another message id
//   attempts:N         receive attempts per send (default 5)
//   use-poll           wait with poll() instead of select()
//   sleep:MS           nanosleep MS milliseconds
//   sleep-s:N          sleep() N seconds
//   child              run a shell that prints its LD_PRELOAD
//   close              close the open device
//   close-range        close the open device behind the C library's close() (close_range)
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWaitSeconds = 20;
constexpr int kWaitMicroseconds = 60;
constexpr int kDefaultAttempts = 5;
constexpr unsigned kReceiveBuffer = 253;
const char* const kPaths[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};

struct Probe {
    int fd = -1;
    long next_id = 0;
    int attempts = kDefaultAttempts;
    bool use_poll = false;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

void open_step(Probe& probe, const std::vector<std::string>& paths) {
    int error = 0;
    for (const std::string& path : paths) {
        probe.fd = ::open(path.c_str(), O_RDWR);
        if (probe.fd >= 0) {
            std::printf("open %s\n", path.c_str());
            return;
        }
        error = errno;
    }
    std::printf("open none errno %d\n", error);
}

// 1: readable, 0: time-out, -1: error.
int wait_readable(const Probe& probe) {
    if (probe.use_poll) {
        struct pollfd entry {
            probe.fd, POLLIN, 0
        };
        const int ready = ::poll(&entry, 1, kWaitSeconds * 1000);
        return ready < 0 ? -1 : ready;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(probe.fd, &readable);
    struct timeval timeout {
        kWaitSeconds, kWaitMicroseconds
    };
    const int ready = ::select(probe.fd + 1, &readable, nullptr, nullptr, &timeout);
    return ready < 0 ? -1 : ready;
}

void print_bytes(const unsigned char* data, unsigned length) {
    for (unsigned i = 0; i < length; ++i) std::printf(" %02x", data[i]);
}

void send_step(Probe& probe, const std::vector<std::string>& fields) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 1; i < fields.size(); ++i)
        bytes.push_back(static_cast<unsigned char>(std::strtoul(fields[i].c_str(), nullptr, 16)));
    if (bytes.size() < 2) {
        std::printf("send needs netfn and cmd\n");
        return;
    }
    struct ipmi_system_interface_addr address {};
    address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    address.channel = IPMI_BMC_CHANNEL;
    struct ipmi_req request {};
    request.addr = reinterpret_cast<unsigned char*>(&address);
    request.addr_len = sizeof address;
    request.msgid = probe.next_id++;
    request.msg.netfn = bytes[0];
    request.msg.cmd = bytes[1];
    request.msg.data = bytes.size() > 2 ? bytes.data() + 2 : nullptr;
    request.msg.data_len = static_cast<unsigned short>(bytes.size() - 2);
    if (::ioctl(probe.fd, IPMICTL_SEND_COMMAND, &request) != 0) {
        std::printf("send %ld errno %d\n", request.msgid, errno);
        return;
    }
    std::printf("send %ld ok\n", request.msgid);
    for (int attempt = 1; attempt <= probe.attempts; ++attempt) {
        const int ready = wait_readable(probe);
        if (ready <= 0) {
            std::printf(ready == 0 ? "wait timeout\n" : "wait errno %d\n", errno);
            continue;
        }
        unsigned char data[kReceiveBuffer];
        struct ipmi_system_interface_addr from {};
        struct ipmi_recv answer {};
        answer.addr = reinterpret_cast<unsigned char*>(&from);
        answer.addr_len = sizeof from;
        answer.msg.data = data;
        answer.msg.data_len = sizeof data;
        if (::ioctl(probe.fd, IPMICTL_RECEIVE_MSG_TRUNC, &answer) != 0) {
            if (errno == EMSGSIZE) {
                std::printf("overrun %ld %02x %02x %u\n", answer.msgid, answer.msg.netfn, answer.msg.cmd,
                            answer.msg.data_len);
                return;
            }
            std::printf("receive errno %d\n", errno);
            continue;
        }
        if (answer.msgid != request.msgid) {
            std::printf("stale %ld\n", answer.msgid);
            continue;
        }
        std::printf("answer %ld %02x %02x", answer.msgid, answer.msg.netfn, answer.msg.cmd);
        print_bytes(data, answer.msg.data_len);
        std::printf("\n");
        return;
    }
    std::printf("no answer\n");
}

void child_step() {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", "printf 'child preload [%s]\\n' \"$LD_PRELOAD\"", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Probe probe;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::vector<std::string> fields = split(step, ':');
        if (step == "open") {
            open_step(probe, std::vector<std::string>(std::begin(kPaths), std::end(kPaths)));
        } else if (fields[0] == "open" && fields.size() == 2) {
            open_step(probe, {fields[1]});
        } else if (fields[0] == "send") {
            send_step(probe, fields);
        } else if (fields[0] == "attempts" && fields.size() == 2) {
            probe.attempts = static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 10));
        } else if (step == "use-poll") {
            probe.use_poll = true;
        } else if (fields[0] == "sleep" && fields.size() == 2) {
            const long ms = std::strtol(fields[1].c_str(), nullptr, 10);
            struct timespec span {
                ms / 1000, (ms % 1000) * 1000000
            };
            ::nanosleep(&span, nullptr);
            std::printf("slept\n");
        } else if (fields[0] == "sleep-s" && fields.size() == 2) {
            ::sleep(static_cast<unsigned>(static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 10))));
            std::printf("slept\n");
        } else if (step == "child") {
            child_step();
        } else if (step == "close-range") {
            std::printf("close-range %d\n",
                        ::close_range(static_cast<unsigned>(probe.fd), static_cast<unsigned>(probe.fd), 0));
        } else if (step == "close") {
            std::printf("close %d\n", ::close(probe.fd));
            probe.fd = -1;
        } else {
            std::fprintf(stderr, "ipmi_probe: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
