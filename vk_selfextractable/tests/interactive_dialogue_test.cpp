#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "view/console_dialogue.h"
#include "view/interactive_runner.h"
#include "vk_common_utility/signals/end_signal.h"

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
        // The answers come through a pipe, as from a console, and what is not read stays in it.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        ::close(ends[1]);
        testing::internal::CaptureStdout();
        const ConsoleAnswer answer = read_yes_no(ends[0]);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.answer, c.answer) << c.input;
        EXPECT_EQ(answer.text, c.text) << c.input;
        std::string expected_output;
        for (int i = 0; i < c.invalid_lines; ++i) expected_output += "Invalid input.\n";
        EXPECT_EQ(printed, expected_output) << c.input;
        std::string rest;
        char block[256];
        for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;)
            rest.append(block, static_cast<size_t>(got));
        ::close(ends[0]);
        EXPECT_EQ(rest, c.unread) << c.input;
    }
}

// A signal that ends the run, while the question waits on an input that stays open, is no end
// of the input: the answer is Stopped. In a child process, which keeps the recorded signal.
TEST(ConsoleDialogue, SignalWhileWaitingIsNoEndOfInput) {
    EXPECT_EXIT(
        {
            install_end_signal_handlers();
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(2);
            std::thread sender([] { ::kill(::getpid(), SIGTERM); });
            const ConsoleAnswer answer = read_yes_no(ends[0]);
            sender.join();
            std::_Exit(answer.answer == Answer::Stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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
