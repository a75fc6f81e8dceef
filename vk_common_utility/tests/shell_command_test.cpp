// Command lines through the shell: the status as system() gives it, and an interrupt that comes
// while a command runs is the run's, where system() would have ignored it and so lost it. The
// signal state is process-wide, so each case runs in a child.
#include "vk_common_utility/process/shell_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "vk_common_utility/signals/end_signal.h"

namespace vk {
namespace {

TEST(ShellCommand, StatusAsSystemGivesItAndAnInterruptMeanwhileIsTheRuns) {
    const struct {
        const char* command;
        int exit_status;
        int recorded_signal;
    } rows[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"no-such-program-of-the-tests", 127, 0},
        // The command interrupts the run that waits for it, and then ends by itself.
        {"kill -INT $PPID; sleep 0.2; exit 4", 4, SIGINT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            install_end_signal_handlers();
            const int status = run_shell_command(std::string(row.command) + " 2>/dev/null");
            const bool as_expected = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == row.exit_status &&
                                     end_signal() == row.recorded_signal;
            ::_exit(as_expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
}  // namespace vk
