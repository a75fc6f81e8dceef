// Recording the signal that ends the run, and waking the waits that must notice it.
#include "vk_common_utility/end_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

namespace vk {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Most threads asleep in sleep_ms at once that a recorded signal wakes.
constexpr int kMaxSleepers = 16;
// Exit status when the recorded signal's default action unexpectedly did not end the process.
constexpr int kSignalExitBase = 128;

// Read by the handler, so lock-free atomics only.
std::atomic<int> g_signal{0};
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
std::atomic<bool> g_installed{false};
std::atomic<int> g_interrupts_ignored{0};
std::atomic<EndSignalHook> g_hook{nullptr};
std::atomic<pid_t> g_sleepers[kMaxSleepers];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<EndSignalHook>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void record(int signal) {
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, signal)) return;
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

extern "C" void on_end_signal(int signal) {
    const int saved_errno = errno;
    if (signal != SIGINT || g_interrupts_ignored.load() == 0) record(signal);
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
    for (int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}

int end_signal() { return g_signal.load(); }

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

WakeableSleep::WakeableSleep() {
    const pid_t self = thread_id();
    for (int i = 0; i < kMaxSleepers; ++i) {
        pid_t expected = 0;
        if (g_sleepers[i].compare_exchange_strong(expected, self)) {
            slot_ = i;
            return;
        }
    }
}

WakeableSleep::~WakeableSleep() {
    if (slot_ >= 0) g_sleepers[slot_].store(0);
}

void end_by_recorded_signal() {
    const int signal = g_signal.load();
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
