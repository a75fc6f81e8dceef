// The end of a run by SIGINT, SIGTERM or SIGHUP. The handlers only record the first such signal,
// make the run's waits return (a pipe that becomes readable, the threads asleep in sleep_ms are
// woken) and call one async-signal-safe hook (the running plug-ins' groups are killed there).
// The run then goes on to its normal end, which undoes what it changed, and the process ends by
// the recorded signal, so its caller sees it.
//
// Only the waits on the way forward end early. The clean-up keeps its own pace: inside a
// PaceKept scope, and for the whole end of the run once begin_end_of_run was called, sleep_ms
// sleeps its full time. A signal that comes after the end of the run began is not recorded: the
// exit line and the message record already say how the run ends, and the process ends that way.
#pragma once

#include <ctime>

namespace vk {

// Called once, from the handler, with the first recorded signal. Must be async-signal-safe.
using EndSignalHook = void (*)(int signal);

// Installs the handlers of SIGINT, SIGTERM and SIGHUP and the wake-up pipe. Called once at start.
void install_end_signal_handlers();

// The recorded signal, 0 while none was.
int end_signal();

// The end of the run begins: from here on every sleep keeps its pace and a signal no longer
// changes how the run ends (end_signal() keeps what it returned). Called once the flows returned.
void begin_end_of_run();

// The first signal that came after the end of the run began, 0 when none did.
int late_end_signal();

// True when the waits on the way forward end at once: a signal was recorded, the end of the run
// has not begun and the calling thread keeps no pace (PaceKept).
bool waits_end_early();

// True when the calling thread's sleeps keep their full pace whatever comes: it is inside a
// PaceKept scope, or the end of the run has begun.
bool keeps_pace();

// While one lives, the calling thread's sleeps keep their full pace even after a signal: the
// clean-up of a step (a session the BMC closes at its own pace) is not rushed.
class PaceKept {
public:
    PaceKept();
    ~PaceKept();
    PaceKept(const PaceKept&) = delete;
    PaceKept& operator=(const PaceKept&) = delete;
};

// Readable once a signal was recorded (and from then on); -1 without the handlers.
int end_signal_fd();

// Records `signal` as if it had arrived (for example a plug-in that held the terminal ended by
// Ctrl-C). Async-signal-safe.
void request_end_by(int signal);

void set_end_signal_hook(EndSignalHook hook);

// True when an interrupt (SIGINT) now ends the run: its action is the handler installed here
// and no pager holds the terminal.
bool interrupt_ends_run();

// While one lives, SIGINT is ignored by the front end: a pager has the terminal, and takes the
// key itself.
class InterruptsIgnored {
public:
    InterruptsIgnored();
    ~InterruptsIgnored();
    InterruptsIgnored(const InterruptsIgnored&) = delete;
    InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;
};

// Used by sleep_ms: makes the calling thread's sleep wakeable by a recorded signal while one
// lives. A signal handled on this thread before the sleep's system call sets `request` to zero, so
// a signal between the last check and the call is not lost.
class WakeableSleep {
public:
    explicit WakeableSleep(timespec* request);
    ~WakeableSleep();
    WakeableSleep(const WakeableSleep&) = delete;
    WakeableSleep& operator=(const WakeableSleep&) = delete;

private:
    int slot_ = -1;
};

// After the end of the run: when a signal was recorded, flushes the standard streams and ends
// the process by that signal with its default action. Returns when none was recorded.
void end_by_recorded_signal();

}  // namespace vk
