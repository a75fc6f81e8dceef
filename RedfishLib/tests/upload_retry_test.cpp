// The one retry rule of the install roads' uploads: which answers are tried again, how often,
// after which pause, with the channel renewed when no answer came, and no retry once a signal
// ends the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RedfishLib/redfish_status.h"
#include "upload_retry.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"

namespace {

std::vector<std::uint64_t> g_sleeps;
void RecordSleep(std::uint64_t milliseconds) { g_sleeps.push_back(milliseconds); }

// A road whose pause after a missing answer differs from the one after a busy answer.
const UploadRetryRoad kRoad{"test upload", true, "transport error : ", "sleep for 5 seconds and retry upload", 5};

struct Answer {
    std::uint32_t result;
    std::int64_t status;
    bool uploaded = true;  // false: the readiness step before the upload failed
};

struct RetryRun {
    UploadTry outcome;
    int tries = 0;
    int renewals = 0;
    std::vector<std::uint64_t> sleeps;
};

// Runs the retries over `answers`, the last of which repeats.
RetryRun RunRetries(const std::vector<Answer>& answers, std::uint32_t renewal = redfish::kSuccess) {
    RetryRun run;
    g_sleeps.clear();
    vk::set_sleep_hook(&RecordSleep);
    HTTPResponse upload;
    run.outcome = UploadWithRetries(
        kRoad, upload,
        [&]() {
            const Answer& answer = answers[std::min<std::size_t>(run.tries, answers.size() - 1)];
            ++run.tries;
            EXPECT_EQ(upload.status, -1) << "each try starts from an empty answer";
            if (!answer.uploaded) return UploadTry{answer.result, false};
            upload.status = answer.status;
            return UploadTry{answer.result, true};
        },
        [&]() {
            ++run.renewals;
            return renewal;
        });
    vk::set_sleep_hook(nullptr);
    run.sleeps = g_sleeps;
    return run;
}

constexpr std::uint32_t kBusy = 0xE1F7;
constexpr std::uint32_t kUnauthorised = 0xE191;
constexpr std::uint32_t kTimedOut = 0xE198;
constexpr std::uint32_t kNotFound = 0xE194;
constexpr std::uint32_t kNoConnection = 0xC007;
constexpr std::uint64_t kBusyPauseMs = 10000;
constexpr std::uint64_t kRoadPauseMs = 5000;

TEST(UploadRetries, AnswersDecideTheRetriesAndTheirPauses) {
    struct Row {
        const char* name;
        std::vector<Answer> answers;
        std::uint32_t renewal;
        int tries;
        std::vector<std::uint64_t> sleeps;
        int renewals;
        std::uint32_t result;
        bool uploaded;
    };
    const Row rows[] = {
        {"first_try", {{0, 201}}, 0, 1, {}, 0, 0, true},
        // A busy answer is waited for also after the last try.
        {"busy_every_time", {{kBusy, 503}}, 0, 3, {kBusyPauseMs, kBusyPauseMs, kBusyPauseMs}, 0, kBusy, true},
        {"unauthorised_then_uploaded", {{kUnauthorised, 401}, {0, 201}}, 0, 2, {kBusyPauseMs}, 0, 0, true},
        {"timed_out_twice_then_uploaded",
         {{kTimedOut, 408}, {kTimedOut, 408}, {0, 202}},
         0,
         3,
         {kRoadPauseMs, kRoadPauseMs},
         2,
         0,
         true},
        // No retry is left for the third failure: no pause, no renewal.
        {"no_connection_every_time", {{kNoConnection, -1}}, 0, 3, {kRoadPauseMs, kRoadPauseMs}, 2, kNoConnection, true},
        {"busy_then_no_connection",
         {{kBusy, 503}, {kNoConnection, -1}},
         0,
         3,
         {kBusyPauseMs, kRoadPauseMs},
         1,
         kNoConnection,
         true},
        {"not_found_is_final", {{kNotFound, 404}}, 0, 1, {}, 0, kNotFound, true},
        {"channel_not_renewed",
         {{kNoConnection, -1}},
         redfish::kOutOfMemory,
         1,
         {kRoadPauseMs},
         1,
         redfish::kOutOfMemory,
         false},
        {"not_ready_before_the_second_upload",
         {{kBusy, 503}, {redfish::kGeneralFailure, -1, false}},
         0,
         2,
         {kBusyPauseMs},
         0,
         redfish::kGeneralFailure,
         false},
    };
    for (const Row& row : rows) {
        const RetryRun run = RunRetries(row.answers, row.renewal);
        EXPECT_EQ(run.tries, row.tries) << row.name;
        EXPECT_EQ(run.sleeps, row.sleeps) << row.name;
        EXPECT_EQ(run.renewals, row.renewals) << row.name;
        EXPECT_EQ(run.outcome.result, row.result) << row.name;
        EXPECT_EQ(run.outcome.uploaded, row.uploaded) << row.name;
    }
}

// Once a signal ends the run, a failed upload is not tried again (nor the channel renewed); the
// failure stays the upload's. The signal state is process-wide, so this runs in a child.
TEST(UploadRetries, NoRetryOnceASignalEndsTheRun) {
    for (const Answer& answer : {Answer{kBusy, 503}, Answer{kNoConnection, -1}}) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            vk::install_end_signal_handlers();
            vk::request_end_by(SIGTERM);
            const RetryRun run = RunRetries({answer});
            const bool stopped =
                run.tries == 1 && run.renewals == 0 && run.outcome.result == answer.result && run.outcome.uploaded;
            ::_exit(stopped ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {}
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << answer.result;
    }
}

}  // namespace
