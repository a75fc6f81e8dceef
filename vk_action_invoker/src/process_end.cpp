// Waiting for a program's end through its process descriptor, or through a thread on kernels
// without process descriptors.
#include "process_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "plugin_signals.h"

namespace vk::cmd_detail {

namespace {

// Blocks until `pid` has ended, without collecting it: its id stays reserved for the signals
// its owner may still send, and its status stays for the owner's reap. Returns early only when
// the program is not (or no longer) ours to wait for. Then closes `done`, which wakes the owner.
void wait_without_collecting(pid_t pid, vk::UniqueFd done) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    done.reset();
}

}  // namespace

ProcessEnd& ProcessEnd::operator=(ProcessEnd&& other) noexcept {
    if (this != &other) {
        stop();
        pidfd_ = std::move(other.pidfd_);
        ended_ = std::move(other.ended_);
        waiter_ = std::move(other.waiter_);
    }
    return *this;
}

int ProcessEnd::watch(pid_t pid) {
    stop();
    // Through syscall(): glibc 2.17 has no wrapper.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pidfd_.reset(pidfd);
        return 0;
    }
    // No process descriptors in this kernel (before 5.3), or none to be had for this program.
    return start_waiter(pid);
}

int ProcessEnd::start_waiter(pid_t pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    vk::UniqueFd read_end(fds[0]);
    vk::UniqueFd write_end(fds[1]);
    try {
        AllSignalsBlocked blocked;
        waiter_ = std::thread(wait_without_collecting, pid, std::move(write_end));
    } catch (const std::system_error& error) {
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    ended_ = std::move(read_end);
    return 0;
}

void ProcessEnd::stop() noexcept {
    if (waiter_.joinable()) {
        // The write end is closed just before the thread returns: then the join is immediate.
        pollfd fd{ended_.get(), POLLIN, 0};
        if (::poll(&fd, 1, 0) == 1) {
            waiter_.join();
        } else {
            waiter_.detach();
        }
    }
    ended_.reset();
    pidfd_.reset();
}

}  // namespace vk::cmd_detail
