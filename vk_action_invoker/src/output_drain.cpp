// Draining of the output and error pipes of a plug-in process.
#include "output_drain.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vk::cmd_detail {
namespace {

constexpr std::size_t kReadChunkBytes = 65536;

}  // namespace

// Both streams share one limit, held counting what is kept of both: with 10 bytes of room a
// 100-byte chunk keeps 10 and adds 90 to dropped_; the comparison keeps the subtraction from
// wrapping.
void OutputDrain::keep(int index, const char* data, std::size_t size) {
    const std::size_t held = text_[0].size() + text_[1].size();
    const std::size_t room = held < kCaptureLimitBytes ? kCaptureLimitBytes - held : 0;
    const std::size_t kept = std::min(room, size);
    text_[index].append(data, kept);
    dropped_ += size - kept;
}

void OutputDrain::read_pipe(int index) {
    UniqueFd& fd = *fds_[index];
    char buffer[kReadChunkBytes];
    // Reads until the descriptor would block, so all data waiting now is taken; end of pipe or an
    // error closes it, and a closed one is passed over.
    while (fd.valid()) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            keep(index, buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            fd.reset();  // end of the pipe, or a read error
        }
    }
}

void OutputDrain::read_available() {
    read_pipe(0);
    read_pipe(1);
}

int OutputDrain::poll_entries(struct pollfd* fds) {
    int count = 0;
    for (UniqueFd* fd : fds_) {
        if (fd->valid()) {
            fds[count++] = pollfd{fd->get(), POLLIN, 0};
        }
    }
    return count;
}

// Each poll waits at most quiet and never past deadline; draining stops when both pipes are
// closed, when a whole wait passes without data, at the deadline or on a poll error, and close_all
// then drops whatever comes later.
void OutputDrain::finish(std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point deadline) {
    read_available();
    while (any_open()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto wait = std::min(quiet, left);
        if (wait.count() <= 0) {
            break;
        }
        pollfd fds[2];
        const int count = poll_entries(fds);
        const int rc = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            break;  // silent for the whole wait, or poll failed
        }
        read_available();
    }
    close_all();
}

void OutputDrain::close_all() {
    fds_[0]->reset();
    fds_[1]->reset();
}

}  // namespace vk::cmd_detail
