#include "vk_common_utility/text/console_read.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/signals/end_signal.h"

namespace vk {

bool read_line_unless_ended(int fd, std::string& line, std::size_t max_bytes, int interrupt_key) {
    line.clear();
    bool read_any = false;
    for (;;) {
        // The pipe stays readable once a signal was recorded: one that comes after this check
        // still ends the poll below.
        if (forward_work_stops()) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {end_signal_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if ((fds[1].revents & POLLIN) != 0) return false;
        // One byte at a time: nothing after the line is taken from the console.
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (got == 0) return read_any;
        if (static_cast<unsigned char>(byte) == interrupt_key) {
            request_end_by(SIGINT);
            return false;
        }
        read_any = true;
        if (byte == '\n') return true;
        if (line.size() < max_bytes) line.push_back(byte);
    }
}

}  // namespace vk
