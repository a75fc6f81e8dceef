// The front end's own end by a signal while plug-ins run. Every running plug-in's process
// group is tracked; when a signal ends the run (vk_common_utility/signals/end_signal.h), every tracked
// group is killed and the terminal given back at once, from the handler, so no plug-in
// outlives the run; the run then goes on to its normal end. A signal that the front end
// ignores or handles itself (the interactive run's Ctrl-C watcher) is left alone.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace vk::cmd_detail {

// One running program's process group, known to the signal handlers while this lives.
class TrackedGroup {
public:
    TrackedGroup() = default;
    ~TrackedGroup() { release(); }
    TrackedGroup(TrackedGroup&& other) noexcept;
    TrackedGroup& operator=(TrackedGroup&& other) noexcept;
    TrackedGroup(const TrackedGroup&) = delete;
    TrackedGroup& operator=(const TrackedGroup&) = delete;

    // Starts tracking the group `group`; `holds_terminal`: the terminal was lent to it.
    void track(pid_t group, bool holds_terminal);
    // Stops tracking (before the group's leader is reaped, so its id cannot be reused).
    void release();

private:
    bool tracked_ = false;
    int slot_ = -1;
};

// Blocks the end signals (kEndSignals) in the calling thread for its lifetime, so that a
// program started meanwhile is tracked before such a signal can be handled here.
class EndSignalsBlocked {
public:
    EndSignalsBlocked();
    ~EndSignalsBlocked();
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

// Blocks every signal in the calling thread for its lifetime. A process or thread started
// meanwhile starts with all signals blocked, so no handler of the front end runs in it.
class AllSignalsBlocked {
public:
    AllSignalsBlocked();
    ~AllSignalsBlocked();
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

// Kills every tracked group and gives the terminal back. Async-signal-safe.
void kill_tracked_groups(int signal) noexcept;

}  // namespace vk::cmd_detail
