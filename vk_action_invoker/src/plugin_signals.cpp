// Killing the running plug-ins' process groups before the front end ends by a signal.
#include "plugin_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "plugin_terminal.h"
#include "vk_common_utility/signals/end_signal.h"

namespace vk::cmd_detail {
namespace {

// Most process groups tracked at once (the front end runs one plug-in at a time).
constexpr int kMaxTrackedGroups = 32;

// Read by the signal handler, so lock-free atomics only.
std::atomic<pid_t> g_groups[kMaxTrackedGroups];
std::atomic<bool> g_terminal_lent[kMaxTrackedGroups];
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Groups tracked now; the first one registers the kill with the end of the run.
std::mutex g_track_mutex;
std::once_flag g_hook_set;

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
    std::call_once(g_hook_set, [] { set_end_signal_hook(kill_tracked_groups); });
    std::lock_guard lock(g_track_mutex);
    for (int i = 0; i < kMaxTrackedGroups; ++i) {
        pid_t expected = 0;
        if (g_groups[i].compare_exchange_strong(expected, group)) {
            g_terminal_lent[i].store(holds_terminal);
            slot_ = i;
            break;
        }
    }
    tracked_ = true;
}

void TrackedGroup::release() {
    if (!tracked_) {
        return;
    }
    std::lock_guard lock(g_track_mutex);
    if (slot_ >= 0) {
        g_terminal_lent[slot_].store(false);
        g_groups[slot_].store(0);
        slot_ = -1;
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

void kill_tracked_groups(int /*signal*/) noexcept {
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
}

}  // namespace vk::cmd_detail
