// The end signal and the sleep: which waits a recorded signal cuts short, which keep their pace,
// and how a signal before or after the start of the run's end decides how the process ends.
// The signal state is process-wide and never reset, so each case runs in a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "current_syscall.h"
#include "signals/wakeable_sleep.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"

namespace vk {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `body` in a child with the handlers installed; its wait status. `ignored`: a signal that
// the child ignores before, as a caller may have.
int in_child(const std::function<int()>& body, int ignored = 0) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ignored != 0) ::signal(ignored, SIG_IGN);
        install_end_signal_handlers();
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {}
    return status;
}

long sleep_took_ms(std::uint64_t milliseconds) {
    const Clock::time_point start = Clock::now();
    sleep_ms(milliseconds);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

constexpr std::uint64_t kPauseMs = 400;
// A forward sleep that a signal must end long before its time.
constexpr std::uint64_t kLongPauseMs = 60000;
// A sleep cut short returns well within this.
constexpr long kCutShortMs = 150;

struct PaceRow {
    const char* name;
    bool pace_kept;  // the sleep runs inside a PaceKept scope
    bool end_begun;  // the end of the run began after the signal
    bool full_pace;  // the sleep lasts its whole time
};

TEST(EndSignal, ASignalCutsShortOnlyTheWaitsOnTheWayForward) {
    const PaceRow rows[] = {
        {"forward", false, false, false},
        {"clean_up_of_a_step", true, false, true},
        {"end_of_the_run", false, true, true},
    };
    for (const PaceRow& row : rows) {
        SCOPED_TRACE(row.name);
        const int status = in_child([&row] {
            request_end_by(SIGTERM);
            if (row.end_begun) begin_end_of_run();
            long took = 0;
            if (row.pace_kept) {
                const PaceKept pace;
                took = sleep_took_ms(kPauseMs);
            } else {
                took = sleep_took_ms(kPauseMs);
            }
            const bool full = took >= static_cast<long>(kPauseMs);
            const bool short_one = took < kCutShortMs;
            if (end_signal() != SIGTERM) return 3;
            return (row.full_pace ? full : short_one) ? 0 : 2;
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// True once thread `tid` of this process is in the sleep's system call.
bool in_sleep_call(pid_t tid) {
    const long number = test::current_syscall(::getpid(), tid);
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// A sleep of another thread, caught in its system call, with the signal sent to the process:
// a forward sleep ends at once, a pace-keeping one sleeps its time.
TEST(EndSignal, ASignalDuringTheSleepCallEndsOnlyAForwardSleep) {
    for (const bool pace_kept : {false, true}) {
        SCOPED_TRACE(pace_kept ? "pace kept" : "forward");
        const int status = in_child([pace_kept] {
            std::atomic<pid_t> tid{0};
            std::atomic<long> took{-1};
            std::thread sleeper([&] {
                tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                if (pace_kept) {
                    const PaceKept pace;
                    took.store(sleep_took_ms(kPauseMs));
                } else {
                    took.store(sleep_took_ms(kLongPauseMs));
                }
            });
            while (tid.load() == 0 || !in_sleep_call(tid.load())) std::this_thread::yield();
            ::kill(::getpid(), SIGTERM);
            sleeper.join();
            if (end_signal() != SIGTERM) return 3;
            return (pace_kept ? took.load() >= static_cast<long>(kPauseMs) : took.load() < kCutShortMs) ? 0 : 2;
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A sleep checks for the signal and then makes its system call; a signal handled in between
// leaves it nothing to sleep.
TEST(EndSignal, ASignalBetweenTheCheckAndTheSleepIsNotLost) {
    const int status = in_child([] {
        timespec request{30, 0};
        const WakeableSleep wakeable(&request);
        if (forward_work_stops()) return 3;
        ::raise(SIGTERM);  // handled on this thread before the call
        return request.tv_sec == 0 && request.tv_nsec == 0 && forward_work_stops() ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// nohup ignores SIGHUP, a script's background command SIGINT: such a signal keeps its
// disposition (and so reaches the plug-ins ignored); the other end signals end the run.
TEST(EndSignal, AnEndSignalIgnoredAtStartStaysIgnored) {
    for (const int ignored : kEndSignals) {
        SCOPED_TRACE(ignored);
        const int status = in_child(
            [ignored] {
                for (const int signal : kEndSignals) {
                    struct sigaction now {};
                    if (::sigaction(signal, nullptr, &now) != 0) return 2;
                    if ((now.sa_handler == SIG_IGN) != (signal == ignored)) return 3;
                    if (ignored_at_start(signal) != (signal == ignored)) return 4;
                }
                ::raise(ignored);
                if (end_signal() != 0) return 5;
                const int other = ignored == SIGTERM ? SIGHUP : SIGTERM;
                ::raise(other);
                return end_signal() == other ? 0 : 6;
            },
            ignored);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

struct EndingRow {
    const char* name;
    bool before_end;  // a signal is recorded before the end of the run begins
    bool after_end;   // a signal comes after it began
    int ended_by;     // the signal that ends the process, 0 when it exits with its code
};

TEST(EndSignal, TheWayTheProcessEndsIsSettledWhenTheEndOfTheRunBegins) {
    const EndingRow rows[] = {
        {"no_signal", false, false, 0},
        {"signal_before_the_end", true, false, SIGHUP},
        {"signal_after_the_end_began", false, true, 0},
        {"signals_before_and_after", true, true, SIGHUP},
    };
    for (const EndingRow& row : rows) {
        SCOPED_TRACE(row.name);
        const int status = in_child([&row] {
            if (row.before_end) request_end_by(SIGHUP);
            begin_end_of_run();
            if (row.after_end) ::raise(SIGTERM);
            // What the exit line and the message record are written from.
            if (end_signal() != (row.before_end ? SIGHUP : 0)) return 3;
            if (late_end_signal() != (row.after_end ? SIGTERM : 0)) return 4;
            // Once the end began no forward work is left to stop; a run stopped by a signal
            // still skips what such a run must not do.
            if (forward_work_stops() || run_ends_by_signal() != row.before_end) return 5;
            end_by_recorded_signal();
            return 7;
        });
        if (row.ended_by != 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), row.ended_by);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 7);
        }
    }
}

}  // namespace
}  // namespace vk
