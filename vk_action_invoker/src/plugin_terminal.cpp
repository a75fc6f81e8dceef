// Lending the terminal to a plug-in's process group and taking it back.
#include "plugin_terminal.h"

#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/signals/terminal_stop_blocked.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk::cmd_detail {

// False as soon as standard input is not a terminal, so tcgetpgrp is never asked about a
// non-terminal.
bool front_end_holds_terminal() {
    if (::isatty(kTerminalDescriptor) != 1) {
        return false;
    }
    const pid_t foreground = ::tcgetpgrp(kTerminalDescriptor);
    // tcgetpgrp returns -1 on failure; requiring a positive id keeps a failed call from ever
    // counting as holding the terminal.
    return foreground > 0 && foreground == ::getpgrp();
}

void take_terminal_back() noexcept {
    // errno is saved and put back because this runs inside a signal handler, and the interrupted
    // code may still read errno.
    const int saved_errno = errno;
    const TerminalStopBlocked no_stop;
    ::tcsetpgrp(kTerminalDescriptor, ::getpgrp());
    errno = saved_errno;
}

// Only a front end that holds the terminal now makes the loan active; otherwise give_back does
// nothing.
TerminalLoan::TerminalLoan() : active_(front_end_holds_terminal()) {
    if (active_) {
        // When the modes cannot be read, have_modes_ stays false and give_back never restores
        // them.
        have_modes_ = ::tcgetattr(kTerminalDescriptor, &modes_) == 0;
    }
}

void TerminalLoan::give_back(bool restore_modes) {
    if (!active_) {
        return;
    }
    // Cleared before the attempt, so a failed take-back is not tried again from the destructor.
    active_ = false;
    const TerminalStopBlocked no_stop;
    if (::tcsetpgrp(kTerminalDescriptor, ::getpgrp()) != 0) {
        VK_LOG(DebugLog, "Failed to take the terminal back. Error : {}", SystemError{errno});
        return;
    }
    // TCSADRAIN lets output already queued be sent before the old modes return.
    if (restore_modes && have_modes_ && ::tcsetattr(kTerminalDescriptor, TCSADRAIN, &modes_) != 0) {
        VK_LOG(DebugLog, "Failed to restore the terminal modes. Error : {}", SystemError{errno});
    }
}

}  // namespace vk::cmd_detail
