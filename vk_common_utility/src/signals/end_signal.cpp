// Recording the signal that ends the run, and waking the waits that must notice it.
#include "vk_common_utility/signals/end_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "signals/wakeable_sleep.h"

namespace vk {
namespace {

// Most threads asleep in sleep_ms at once that a recorded signal wakes.
constexpr int kMaxSleepers = 16;
// Exit status when the recorded signal's default action unexpectedly did not end the process.
constexpr int kSignalExitBase = 128;

// Set in the run state once the end of the run began; the low bits hold the recorded signal.
constexpr int kEndBegunFlag = 0x100;
constexpr int kSignalBits = 0xFF;

// Read by the handler, so lock-free atomics only. The recorded signal and the begun end share one
// word: a signal is recorded only if the end has not begun, with no gap between the two tests.
std::atomic<int> g_state{0};
std::atomic<int> g_late_signal{0};
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
std::atomic<bool> g_installed{false};
// Bit (1 << signal) of each end signal that was ignored at start.
std::atomic<unsigned> g_ignored_at_start{0};
std::atomic<int> g_interrupts_ignored{0};
std::atomic<EndSignalHook> g_hook{nullptr};
std::atomic<EndBeginsSeam> g_end_begins_seam{nullptr};
std::atomic<pid_t> g_sleepers[kMaxSleepers];
std::atomic<timespec*> g_sleep_requests[kMaxSleepers];
// Sleeps of this thread that keep their pace (PaceKept); never read by the handler.
thread_local int t_pace_kept = 0;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<EndSignalHook>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<timespec*>::is_always_lock_free);

// The bit of `signal` in g_ignored_at_start (the end signals are all below 32).
unsigned ignored_bit(int signal) {
    constexpr int kBits = static_cast<int>(8 * sizeof(unsigned));
    return signal > 0 && signal < kBits ? 1U << static_cast<unsigned>(signal) : 0U;
}

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True when `signal` became the recorded one.
bool take(int signal) {
    int state = g_state.load();
    for (;;) {
        if ((state & kEndBegunFlag) != 0) {
            int none = 0;
            g_late_signal.compare_exchange_strong(none, signal);
            return false;
        }
        if ((state & kSignalBits) != 0) return false;
        if (g_state.compare_exchange_weak(state, state | signal)) return true;
    }
}

// A sleep of this thread that has not yet reached its system call sleeps no time.
void cut_own_sleep() {
    const pid_t self = thread_id();
    for (int i = 0; i < kMaxSleepers; ++i) {
        if (g_sleepers[i].load() != self) continue;
        if (timespec* request = g_sleep_requests[i].load()) {
            request->tv_sec = 0;
            request->tv_nsec = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    }
}

void record(int signal) {
    if (!take(signal)) return;
    if (EndSignalHook hook = g_hook.load()) hook(signal);
    const int write_end = g_pipe_write.load();
    if (write_end >= 0) {
        const char byte = 1;
        (void)!::write(write_end, &byte, 1);
    }
    if (!g_installed.load()) return;
    // A sleeping thread is woken by the same signal: the handler runs there once more (and finds
    // it recorded) and the sleep returns early. A thread that has ended is not found (ESRCH).
    const pid_t self = thread_id();
    for (std::atomic<pid_t>& sleeper : g_sleepers) {
        const pid_t tid = sleeper.load();
        if (tid > 0 && tid != self) ::syscall(SYS_tgkill, ::getpid(), tid, signal);
    }
}

bool forward_work_stops_anywhere() {
    const int state = g_state.load();
    return (state & kSignalBits) != 0 && (state & kEndBegunFlag) == 0;
}

extern "C" void on_end_signal(int signal) {
    const int saved_errno = errno;
    if (signal != SIGINT || g_interrupts_ignored.load() == 0) record(signal);
    if (forward_work_stops_anywhere()) cut_own_sleep();
    errno = saved_errno;
}

}  // namespace

void install_end_signal_handlers() {
    if (g_installed.load()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_pipe_read.store(fds[0]);
        g_pipe_write.store(fds[1]);
    }
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a blocking read of the console returns, so the run can end.
    action.sa_flags = 0;
    g_installed.store(true);
    for (int signal : kEndSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_IGN) {
            g_ignored_at_start.fetch_or(ignored_bit(signal));
            continue;
        }
        ::sigaction(signal, &action, nullptr);
    }
}

bool ignored_at_start(int signal) { return (g_ignored_at_start.load() & ignored_bit(signal)) != 0; }

int end_signal() { return g_state.load() & kSignalBits; }

void begin_end_of_run() {
    if (const EndBeginsSeam seam = g_end_begins_seam.load()) seam();
    g_state.fetch_or(kEndBegunFlag);
}

void set_end_begins_seam(EndBeginsSeam seam) { g_end_begins_seam.store(seam); }

int late_end_signal() { return g_late_signal.load(); }

bool forward_work_stops() { return t_pace_kept == 0 && forward_work_stops_anywhere(); }

bool run_ends_by_signal() { return end_signal() != 0; }

bool keeps_pace() { return t_pace_kept != 0 || (g_state.load() & kEndBegunFlag) != 0; }

PaceKept::PaceKept() { ++t_pace_kept; }

PaceKept::~PaceKept() { --t_pace_kept; }

int end_signal_fd() { return g_pipe_read.load(); }

void request_end_by(int signal) { record(signal); }

void set_end_signal_hook(EndSignalHook hook) { g_hook.store(hook); }

bool interrupt_ends_run() {
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == on_end_signal &&
           g_interrupts_ignored.load() == 0;
}

InterruptsIgnored::InterruptsIgnored() { g_interrupts_ignored.fetch_add(1); }

InterruptsIgnored::~InterruptsIgnored() { g_interrupts_ignored.fetch_sub(1); }

WakeableSleep::WakeableSleep(timespec* request) {
    const pid_t self = thread_id();
    for (int i = 0; i < kMaxSleepers; ++i) {
        pid_t expected = 0;
        // The slot is claimed with the thread id first, so the handler of another thread never
        // reads this request; the request is in place before the caller's first check.
        if (g_sleepers[i].compare_exchange_strong(expected, self)) {
            g_sleep_requests[i].store(request);
            slot_ = i;
            return;
        }
    }
}

WakeableSleep::~WakeableSleep() {
    if (slot_ < 0) return;
    g_sleep_requests[slot_].store(nullptr);
    g_sleepers[slot_].store(0);
}

void end_by_recorded_signal() {
    const int signal = end_signal();
    if (signal == 0) return;
    std::cout.flush();
    std::fflush(nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(kSignalExitBase + signal);
}

}  // namespace vk
