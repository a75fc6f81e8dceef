// Killing the running plug-ins' process groups before the front end ends by a signal.
#include "plugin_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "plugin_terminal.h"

namespace vk::cmd_detail {
namespace {

// Most process groups tracked at once (the front end runs one plug-in at a time).
constexpr int kMaxTrackedGroups = 32;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// Read by the signal handler, so lock-free atomics only.
std::atomic<pid_t> g_groups[kMaxTrackedGroups];
std::atomic<bool> g_terminal_lent[kMaxTrackedGroups];
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Installation of the handlers, while at least one group is tracked.
std::mutex g_install_mutex;
int g_tracked_count = 0;
bool g_handler_ours[kEndSignalCount];
struct sigaction g_previous[kEndSignalCount];

void on_end_signal(int signal) { end_front_end_by(signal); }

bool is_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool is_ours(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == on_end_signal;
}

void install_handlers() {
    for (int i = 0; i < kEndSignalCount; ++i) {
        g_handler_ours[i] = false;
        if (::sigaction(kEndSignals[i], nullptr, &g_previous[i]) != 0 || !is_default(g_previous[i])) {
            continue;  // ignored or handled by the front end itself: not ours to change
        }
        struct sigaction ours {};
        ours.sa_handler = on_end_signal;
        sigfillset(&ours.sa_mask);
        g_handler_ours[i] = ::sigaction(kEndSignals[i], &ours, nullptr) == 0;
    }
}

void remove_handlers() {
    for (int i = 0; i < kEndSignalCount; ++i) {
        struct sigaction current {};
        if (g_handler_ours[i] && ::sigaction(kEndSignals[i], nullptr, &current) == 0 && is_ours(current)) {
            ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
        }
        g_handler_ours[i] = false;
    }
}

}  // namespace

TrackedGroup::TrackedGroup(TrackedGroup&& other) noexcept
    : tracked_(std::exchange(other.tracked_, false)), slot_(std::exchange(other.slot_, -1)) {}

TrackedGroup& TrackedGroup::operator=(TrackedGroup&& other) noexcept {
    if (this != &other) {
        release();
        tracked_ = std::exchange(other.tracked_, false);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void TrackedGroup::track(pid_t group, bool holds_terminal) {
    release();
    std::lock_guard lock(g_install_mutex);
    for (int i = 0; i < kMaxTrackedGroups; ++i) {
        pid_t expected = 0;
        if (g_groups[i].compare_exchange_strong(expected, group)) {
            g_terminal_lent[i].store(holds_terminal);
            slot_ = i;
            break;
        }
    }
    if (g_tracked_count++ == 0) {
        install_handlers();
    }
    tracked_ = true;
}

void TrackedGroup::release() {
    if (!tracked_) {
        return;
    }
    std::lock_guard lock(g_install_mutex);
    if (slot_ >= 0) {
        g_terminal_lent[slot_].store(false);
        g_groups[slot_].store(0);
        slot_ = -1;
    }
    if (--g_tracked_count == 0) {
        remove_handlers();
    }
    tracked_ = false;
}

EndSignalsBlocked::EndSignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal : kEndSignals) {
        sigaddset(&block, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_);
}

EndSignalsBlocked::~EndSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

AllSignalsBlocked::AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
}

AllSignalsBlocked::~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool interrupt_ends_front_end() {
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0) {
        return false;
    }
    return is_default(current) || is_ours(current);
}

void end_front_end_by(int signal) noexcept {
    bool terminal_lent = false;
    for (int i = 0; i < kMaxTrackedGroups; ++i) {
        const pid_t group = g_groups[i].load();
        if (group > 0) {
            ::kill(-group, SIGKILL);
            ::kill(group, SIGKILL);  // its leader, should it have left the group
            terminal_lent = terminal_lent || g_terminal_lent[i].load();
        }
    }
    if (terminal_lent) {
        take_terminal_back();
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Only reached when the signal's default action does not end a process.
    ::_exit(128 + signal);
}

}  // namespace vk::cmd_detail
