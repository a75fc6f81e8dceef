#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "view/console_dialogue.h"
#include "view/interactive_runner.h"

namespace vk {
namespace {

struct AnswerCase {
    std::string input;
    Answer answer;
    std::string text;
    int invalid_lines;   // "Invalid input." printed this often
    std::string unread;  // what is left of the input afterwards
};

TEST(ConsoleDialogue, AnswersAreExactWordsOnALine) {
    const AnswerCase cases[] = {
        {"Y\n", Answer::Yes, "Y", 0, ""},
        {"Yes\n", Answer::Yes, "Yes", 0, ""},
        {"y\r\n", Answer::Yes, "y", 0, ""},
        {"yes", Answer::Yes, "yes", 0, ""},
        {"N\n", Answer::No, "N", 0, ""},
        {"No\n", Answer::No, "No", 0, ""},
        {"n\n", Answer::No, "n", 0, ""},
        {"no\nyes\n", Answer::No, "no", 0, "yes\n"},
        {"YES\n yes\nyes \nmaybe\nyes\nn\n", Answer::Yes, "yes", 4, "n\n"},
        {"yes\r\r\nno\n", Answer::No, "no", 1, ""},
        {"", Answer::EndOfInput, "", 0, ""},
        {"maybe\n\n", Answer::EndOfInput, "", 2, ""},
    };
    for (const AnswerCase& c : cases) {
        std::istringstream in(c.input);
        testing::internal::CaptureStdout();
        const ConsoleAnswer answer = read_yes_no(in);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.answer, c.answer) << c.input;
        EXPECT_EQ(answer.text, c.text) << c.input;
        std::string expected_output;
        for (int i = 0; i < c.invalid_lines; ++i) expected_output += "Invalid input.\n";
        EXPECT_EQ(printed, expected_output) << c.input;
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.unread) << c.input;
    }
}

TEST(InteractiveRunner, WorkerThatCannotStartReportsAndRunsNothing) {
    set_worker_start_failure(true);
    testing::internal::CaptureStdout();
    const auto result =
        run_action_interactively("Execution", "/nonexistent-extraction-folder", ActionInvoker("en"), true);
    const std::string printed = testing::internal::GetCapturedStdout();
    set_worker_start_failure(false);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(printed, "Failed building the Runtime\n");
}

}  // namespace
}  // namespace vk
