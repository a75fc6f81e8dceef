// The end of a run by SIGINT, SIGTERM or SIGHUP. The handlers only record the first such signal,
// make the run's waits return (a pipe that becomes readable, the threads asleep in sleep_ms are
// woken) and call one async-signal-safe hook (the running plug-ins' groups are killed there).
// The run then goes on to its normal end, which undoes what it changed, and the process ends by
// the recorded signal, so its caller sees it.
#pragma once

namespace vk {

// Called once, from the handler, with the first recorded signal. Must be async-signal-safe.
using EndSignalHook = void (*)(int signal);

// Installs the handlers of SIGINT, SIGTERM and SIGHUP and the wake-up pipe. Called once at start.
void install_end_signal_handlers();

// The recorded signal, 0 while none was.
int end_signal();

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

// Makes the calling thread's sleeps in sleep_ms wakeable by a recorded signal while one lives.
class WakeableSleep {
public:
    WakeableSleep();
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
