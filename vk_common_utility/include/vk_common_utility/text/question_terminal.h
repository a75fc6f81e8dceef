// The terminal while the run waits at a question. The terminal turns Ctrl-C into a signal for
// whichever process group is its foreground group at that instant, and the run acts on it only
// where its own handler is in place then; any moment in which either is not the run's (a plug-in
// group the terminal was lent to, an interrupt absorbed or ignored for a step, a program started
// for a step) loses the key. At a question the key is taken off that road: while a
// QuestionTerminal lives, the interrupt character ends the line that is being typed and reaches
// the run's read as a byte (the terminal still echoes it as "^C"), and the read ends the run as
// the signal would (read_line_unless_ended). The other keys (quit, suspend) keep their signals.
#pragma once

namespace vk {

class QuestionTerminal {
public:
    // Takes the interrupt key of the terminal on `fd`, where `fd` is a terminal whose foreground
    // group is the run's and the run was not started with interrupts ignored; otherwise nothing
    // changes.
    explicit QuestionTerminal(int fd);
    // Gives the key back to the terminal.
    ~QuestionTerminal();
    QuestionTerminal(const QuestionTerminal&) = delete;
    QuestionTerminal& operator=(const QuestionTerminal&) = delete;

    // The byte that Ctrl-C now puts into the input, -1 while the terminal is as it was.
    int interrupt_key() const { return key_; }

private:
    int fd_;
    int key_ = -1;
    unsigned char saved_intr_ = 0;
    unsigned char saved_eol_ = 0;
};

}  // namespace vk
