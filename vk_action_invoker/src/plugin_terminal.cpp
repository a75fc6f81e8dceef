// Lending the terminal to a plug-in's process group and taking it back.
#include "plugin_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk::cmd_detail {
namespace {

// Blocks SIGTTOU in the calling thread for its lifetime: a process outside the foreground
// group that changes the terminal is otherwise stopped.
class NoTerminalStop {
public:
    NoTerminalStop() noexcept {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
    }
    ~NoTerminalStop() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    NoTerminalStop(const NoTerminalStop&) = delete;
    NoTerminalStop& operator=(const NoTerminalStop&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

bool front_end_holds_terminal() {
    if (::isatty(kTerminalDescriptor) != 1) {
        return false;
    }
    const pid_t foreground = ::tcgetpgrp(kTerminalDescriptor);
    return foreground > 0 && foreground == ::getpgrp();
}

void take_terminal_back() noexcept {
    const int saved_errno = errno;
    NoTerminalStop no_stop;
    ::tcsetpgrp(kTerminalDescriptor, ::getpgrp());
    errno = saved_errno;
}

TerminalLoan::TerminalLoan() : active_(front_end_holds_terminal()) {
    if (active_) {
        have_modes_ = ::tcgetattr(kTerminalDescriptor, &modes_) == 0;
    }
}

void TerminalLoan::give_back(bool restore_modes) {
    if (!active_) {
        return;
    }
    active_ = false;
    NoTerminalStop no_stop;
    if (::tcsetpgrp(kTerminalDescriptor, ::getpgrp()) != 0) {
        VK_LOG(DebugLog, "Failed to take the terminal back. Error : {}", SystemError{errno});
        return;
    }
    if (restore_modes && have_modes_ && ::tcsetattr(kTerminalDescriptor, TCSADRAIN, &modes_) != 0) {
        VK_LOG(DebugLog, "Failed to restore the terminal modes. Error : {}", SystemError{errno});
    }
}

}  // namespace vk::cmd_detail
