// The front end's own end by a signal while plug-ins run. Every running plug-in's process
// group is tracked; while any is, each of SIGINT, SIGTERM and SIGHUP whose action was the
// default is caught: the handler kills every tracked group, gives the terminal back, and then
// ends the front end by the same signal, so no plug-in outlives the run. A signal that the
// front end ignores or handles itself (the interactive run's Ctrl-C watcher) is left alone.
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

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread for its lifetime, so that a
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

// True when an interrupt (SIGINT) would end the front end: its action is the default.
bool interrupt_ends_front_end();

// Kills every tracked group, gives the terminal back and ends the process by `signal`, as
// the signal would have ended it had it reached the front end. Async-signal-safe.
[[noreturn]] void end_front_end_by(int signal) noexcept;

}  // namespace vk::cmd_detail
