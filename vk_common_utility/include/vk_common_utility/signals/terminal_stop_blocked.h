// A process outside the terminal's foreground group that changes the terminal (its foreground
// group, its modes) is stopped by SIGTTOU, unless the signal is blocked.
#pragma once

#include <signal.h>

namespace vk {

// Blocks SIGTTOU in the calling thread while it lives. Async-signal-safe.
class TerminalStopBlocked {
public:
    TerminalStopBlocked() noexcept {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
    }
    ~TerminalStopBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminalStopBlocked(const TerminalStopBlocked&) = delete;
    TerminalStopBlocked& operator=(const TerminalStopBlocked&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace vk
