// The end of a run by SIGINT, SIGTERM or SIGHUP. The handlers only record the first such signal,
// make the run's waits return (a pipe that becomes readable, the threads asleep in sleep_ms are
// woken) and call one async-signal-safe hook (the running plug-ins' groups are killed there).
// The run then goes on to its normal end, which undoes what it changed, and the process ends by
// the recorded signal, so its caller sees it.
//
// A signal that the caller ignored when the process started (nohup ignores SIGHUP, a shell
// ignores SIGINT in its background commands) is not ours to change: it keeps its disposition, so
// it neither ends the run nor reaches the plug-ins, which inherit it.
//
// Only the waits on the way forward end early. The clean-up keeps its own pace: inside a
// PaceKept scope, and for the whole end of the run once begin_end_of_run was called, sleep_ms
// sleeps its full time. A signal that comes after the end of the run began does not change how
// the run ends: it is kept aside (late_end_signal) for the end to log.
#pragma once

#include <signal.h>

namespace vk {

// The signals that end a run.
inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Called once, from the handler, with the first recorded signal. Must be async-signal-safe.
using EndSignalHook = void (*)(int signal);

// Installs the handlers of the end signals that are not ignored, and the wake-up pipe. Called
// once at start.
void install_end_signal_handlers();

// True when `signal` was ignored when install_end_signal_handlers ran, and so stays ignored.
bool ignored_at_start(int signal);

// The recorded signal, 0 while none was.
int end_signal();

// The end of the run begins: from here on every sleep keeps its pace and a signal no longer
// changes how the run ends (end_signal() keeps what it returned). Called once the flows returned.
void begin_end_of_run();

// For tests: called by begin_end_of_run() just before the end begins (a test sends a signal at
// that moment).
using EndBeginsSeam = void (*)();
void set_end_begins_seam(EndBeginsSeam seam);

// The first signal that came after the end of the run began, 0 when none did.
int late_end_signal();

// The two stop tests. Forward work (a wait, a retry, a poll, a transfer, the next attempt or
// step of a flow) asks forward_work_stops: true once a signal was recorded, while the end of the
// run has not begun, on a thread that keeps no pace (PaceKept). What a run stopped by a signal
// must not do at all, from the signal to the process's end and whatever the pace (start a
// program, wait on one whose group the signal killed, hand the package to the BMC, reboot),
// asks run_ends_by_signal.
bool forward_work_stops();
bool run_ends_by_signal();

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

// After the end of the run: when a signal was recorded, flushes the standard streams and ends
// the process by that signal with its default action. Returns when none was recorded.
void end_by_recorded_signal();

}  // namespace vk
