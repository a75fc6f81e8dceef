// The last checks of --extract: a signal recorded before the run's end begins ends the
// extraction, up to the very moment the end begins; one that comes once it has begun is a late
// one and changes nothing. The signal state is process-wide and never reset, so each case runs
// in a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "view/extract_checks.h"
#include "vk_common_utility/files/held_folder.h"
#include "vk_common_utility/signals/end_signal.h"

namespace vk {
namespace {

void terminate_now() { ::raise(SIGTERM); }

// What a child reports in its exit status.
constexpr int kNotHeld = 10;
constexpr int kOutcomeWrong = 11;

TEST(ExtractLastCheck, ASignalBeforeTheEndBeginsEndsTheExtractionAndALateOneDoesNot) {
    struct Row {
        const char* name;
        bool as_the_end_begins;  // the signal comes at the moment the end begins; else once it began
        int end_signal;
        int late_signal;
        bool fails;
    };
    const Row rows[] = {
        {"as_the_end_begins", true, SIGTERM, 0, true},
        {"once_the_end_began", false, 0, SIGTERM, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char scratch[] = "/tmp/vk_extract_checks_XXXXXX";
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        const std::string path = std::string(scratch) + "/out";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            install_end_signal_handlers();
            if (row.as_the_end_begins) set_end_begins_seam(terminate_now);
            int error = 0;
            HeldFolder target = HeldFolder::make(path, 0700, error);
            if (!target.valid()) ::_exit(kNotHeld);
            const std::optional<LateFailure> late = last_check_failure(target, path);
            if (!row.as_the_end_begins) ::raise(SIGTERM);
            const std::string expected =
                "The package cannot be extracted into " + path + ": the run is ending by signal 15";
            const bool right = late.has_value() == row.fails && (!late || late->why.text() == expected) &&
                               end_signal() == row.end_signal && late_end_signal() == row.late_signal;
            (void)target.remove();
            ::_exit(right ? 0 : kOutcomeWrong);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {}
        ::rmdir(scratch);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace vk
