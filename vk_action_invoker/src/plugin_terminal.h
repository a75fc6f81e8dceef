// The terminal of an admin's shell, lent to a plug-in: while the plug-in runs its process
// group is the terminal's foreground group (it reads, writes and sets modes as if started
// from the shell, and Ctrl-C reaches it); afterwards the front end's group has it again.
#pragma once

#include <termios.h>

namespace vk::cmd_detail {

// The descriptor through which the terminal is lent: the front end's standard input.
inline constexpr int kTerminalDescriptor = 0;

// True when standard input is a terminal whose foreground process group is the front end's.
bool front_end_holds_terminal();

// Makes the front end's process group the terminal's foreground group again. Called from the
// background, so SIGTTOU is blocked in the calling thread meanwhile. Async-signal-safe.
void take_terminal_back() noexcept;

// One loan of the terminal to one program. The program's side of the hand-over happens in
// the started process itself (ChildProcess::spawn); this object remembers the modes and
// takes the terminal back when it is returned or destroyed.
class TerminalLoan {
public:
    TerminalLoan();
    ~TerminalLoan() { give_back(false); }
    TerminalLoan(const TerminalLoan&) = delete;
    TerminalLoan& operator=(const TerminalLoan&) = delete;

    bool active() const { return active_; }
    // Takes the terminal back; `restore_modes` also puts back the modes it had at the loan
    // (for a program that was killed before it could undo its own changes).
    void give_back(bool restore_modes);

private:
    bool active_ = false;
    bool have_modes_ = false;
    termios modes_{};
};

}  // namespace vk::cmd_detail
