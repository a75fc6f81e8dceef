// The small shell the driver starts on the terminal: it leads the session, runs the job as the
// foreground process group the way an administrator's interactive shell does, and reports on a
// pipe how the job ended.
#pragma once

namespace vk::pty {

// Runs `argv` (with TERM=xterm) as the foreground job and writes to `report` first
// "job PID\n", then once the job has ended
//   "[vk-pty] job ended: exit N|signal N; foreground at its end: job|shell|other;
//    modes: same|changed; group: gone|alive\n"
// where the foreground group and the terminal modes (flags and control characters) are looked at
// the moment the job ended,
// before the shell takes the terminal back. With `shell_line` the shell then prompts
// "vk-shell$ ", reads one line typed at the terminal and reports "[vk-pty] shell read: LINE\n"
// (in the driver's notation). Exits with the job's exit code or 128 + its signal; never returns.
[[noreturn]] void run_shell(char** argv, int report, bool shell_line);

}  // namespace vk::pty
