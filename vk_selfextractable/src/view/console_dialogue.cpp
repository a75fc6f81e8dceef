#include "view/console_dialogue.h"

#include <unistd.h>

#include "utility/console.h"
#include "utility/utility.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/console_read.h"
#include "vk_common_utility/text/question_terminal.h"

namespace vk {
namespace {

// Longest answer line kept; the rest of a longer line is dropped.
constexpr std::size_t kMaxAnswerBytes = 4096;

// Asks `next_line` for lines until one is an answer; false from it ends the reading.
template <typename NextLine>
ConsoleAnswer read_answer(NextLine next_line) {
    ConsoleAnswer result;
    std::string line;
    while (next_line(line)) {
        trim_line_end(line);
        if (line == "Y" || line == "Yes" || line == "y" || line == "yes") {
            result.answer = Answer::Yes;
            result.text = line;
            return result;
        }
        if (line == "N" || line == "No" || line == "n" || line == "no") {
            result.answer = Answer::No;
            result.text = line;
            return result;
        }
        print_line("Invalid input.");
    }
    // A signal ended the wait: the run just ends by it.
    if (end_signal() != 0) result.answer = Answer::Stopped;
    return result;
}

}  // namespace

ConsoleAnswer read_yes_no(int fd, int interrupt_key) {
    return read_answer([fd, interrupt_key](std::string& line) {
        return read_line_unless_ended(fd, line, kMaxAnswerBytes, interrupt_key);
    });
}

ConsoleAnswer ask_on_console(const ConsoleText& question) {
    // The key is taken before the question shows: a Ctrl-C typed once it shows is read.
    const QuestionTerminal terminal(STDIN_FILENO);
    print_line(question);
    return read_yes_no(STDIN_FILENO, terminal.interrupt_key());
}

}  // namespace vk
