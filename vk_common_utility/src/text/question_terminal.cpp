#include "vk_common_utility/text/question_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/terminal_stop_blocked.h"

namespace vk {
namespace {

// The characters that already mean something to the line editor: an interrupt character that
// is one of them is left as it is.
constexpr int kEditingCharacters[] = {VERASE,   VKILL, VEOF,  VEOL2,  VWERASE, VLNEXT,
                                      VREPRINT, VQUIT, VSUSP, VSTART, VSTOP};

bool usable_interrupt_character(const termios& modes) {
    const cc_t intr = modes.c_cc[VINTR];
    if ((modes.c_lflag & ISIG) == 0 || intr == _POSIX_VDISABLE || intr == '\n' || intr == '\r') return false;
    for (const int index : kEditingCharacters) {
        if (modes.c_cc[index] == intr) return false;
    }
    return true;
}

}  // namespace

QuestionTerminal::QuestionTerminal(int fd) : fd_(fd) {
    // An interrupt that the caller ignored stays ignored, at a question as anywhere.
    if (ignored_at_start(SIGINT) || ::isatty(fd) != 1) return;
    const pid_t foreground = ::tcgetpgrp(fd);
    if (foreground <= 0 || foreground != ::getpgrp()) return;
    termios modes{};
    if (::tcgetattr(fd, &modes) != 0 || !usable_interrupt_character(modes)) return;
    saved_intr_ = modes.c_cc[VINTR];
    saved_eol_ = modes.c_cc[VEOL];
    // The interrupt character becomes an end of line: the read gets it at once, with what was
    // typed before it, in the line editing the terminal has.
    modes.c_cc[VEOL] = saved_intr_;
    modes.c_cc[VINTR] = _POSIX_VDISABLE;
    if (::tcsetattr(fd, TCSANOW, &modes) == 0) key_ = saved_intr_;
}

QuestionTerminal::~QuestionTerminal() {
    if (key_ < 0) return;
    const int saved_errno = errno;
    // Given back even where another process group took the terminal meanwhile.
    const TerminalStopBlocked no_stop;
    termios modes{};
    // Only the two characters go back; a change made to the others meanwhile is kept.
    if (::tcgetattr(fd_, &modes) == 0) {
        modes.c_cc[VINTR] = saved_intr_;
        modes.c_cc[VEOL] = saved_eol_;
        ::tcsetattr(fd_, TCSANOW, &modes);
    }
    errno = saved_errno;
}

}  // namespace vk
