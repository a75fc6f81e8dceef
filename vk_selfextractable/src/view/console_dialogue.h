// The yes/no questions of the interactive update.
#pragma once

#include <string>

#include "vk_common_utility/text/console.h"

namespace vk {

// Stopped: a signal that ends the run came before an answer.
enum class Answer { Yes, No, EndOfInput, Stopped };

struct ConsoleAnswer {
    Answer answer = Answer::EndOfInput;
    std::string text;  // the line as entered, without its line end
};

// Reads lines from the descriptor `fd` until one is a yes ("Y", "Yes", "y", "yes") or a no ("N",
// "No", "n", "no"); every other line prints "Invalid input.". One trailing newline and then one
// trailing carriage return are removed first. The end of the input ends the reading. Nothing
// past the answer's line is read, and a signal that ends the run ends the wait for an answer
// whenever it comes (Stopped, not the end of the input), and so does the byte `interrupt_key`
// (a terminal's interrupt character taken by a QuestionTerminal; -1 for none).
ConsoleAnswer read_yes_no(int fd, int interrupt_key = -1);

// Shows `question` on the console and reads its answer from the standard input as read_yes_no
// does. From the moment the question shows until the answer, Ctrl-C typed on the terminal is a
// key the question reads (QuestionTerminal): it ends the run as SIGINT does (Stopped), whatever
// became of the terminal's own signal.
ConsoleAnswer ask_on_console(const ConsoleText& question);

}  // namespace vk
