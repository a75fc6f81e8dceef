#include "view/console_dialogue.h"

#include "utility/console.h"
#include "utility/utility.h"
#include "vk_common_utility/end_signal.h"

namespace vk {

ConsoleAnswer read_yes_no(std::istream& in) {
    ConsoleAnswer result;
    std::string line;
    // Once a signal ends the run no answer is waited for (it reads as the end of the input).
    while (end_signal() == 0 && std::getline(in, line)) {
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
    return result;
}

}  // namespace vk
