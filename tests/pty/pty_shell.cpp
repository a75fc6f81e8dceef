/*
 * Runs in the child of forkpty as the terminal's session leader. It ignores the job-control
 * signals, records the terminal modes and forks the job; then both sides put the job in its own
 * group and make it the foreground. After the job ends, the shell samples the foreground group,
 * whether the group still exists and the modes, then takes the foreground back and writes the
 * report. "job PID" must reach the driver before the wait, because give_up kills the group by that
 * id.
 */
#include "pty_shell.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "pty_text.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk::pty {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJobSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
// Longest wait for the line typed after the job.
constexpr std::chrono::milliseconds kShellLineWait{20000};
constexpr int kPollMs = 50;
constexpr int kForkFailed = 125;
constexpr int kExecFailed = 127;

// Compares the flags and the control characters, not the line speeds.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

void tell(int report, const std::string& line) {
    if (!write_all(report, line)) std::perror("vk_pty_driver: report");
}

// Reads the line typed after the job, up to CR or LF.
std::string read_shell_line() {
    // Standard output is the terminal here, so the prompt appears in the session's output.
    if (!write_all(STDOUT_FILENO, "vk-shell$ ")) std::perror("vk_pty_driver: prompt");
    std::string line;
    const auto until = Clock::now() + kShellLineWait;
    while (Clock::now() < until) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // Timeouts and poll errors just retry until the deadline.
        if (::poll(&fd, 1, kPollMs) <= 0) continue;
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1) break;
        // Typing "ls\r" reports "ls".
        if (c == '\r' || c == '\n') return escape(line);
        line += c;
    }
    return escape(line) + "<no end of line>";
}

[[noreturn]] void exec_job(char** argv) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    // Ignored dispositions survive exec, so the job gets the default ones back.
    for (const int signal : kJobSignals) ::signal(signal, SIG_DFL);
    if (::setenv("TERM", "xterm", 1) != 0) std::perror("vk_pty_driver: TERM");
    ::execvp(argv[0], argv);
    std::perror("vk_pty_driver: exec");
    // _exit skips the exit handlers and stdio buffers the child inherited from the shell.
    _exit(kExecFailed);
}

}  // namespace

void run_shell(char** argv, int report, bool shell_line) {
    for (const int signal : kJobSignals) ::signal(signal, SIG_IGN);
    termios start_modes{};
    if (::tcgetattr(STDIN_FILENO, &start_modes) != 0) std::perror("vk_pty_driver: terminal modes");
    const pid_t job = ::fork();
    if (job < 0) {
        std::perror("vk_pty_driver: fork");
        _exit(kForkFailed);
    }
    if (job == 0) exec_job(argv);
    // Both sides set the group and the foreground, whichever runs first.
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    // Written before waiting, so the driver can kill the group while the job runs.
    tell(report, "job " + std::to_string(job) + "\n");
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {}
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    // Signal 0 only tests for existence: "alive" means some process is still left in the job's
    // group.
    const bool group_alive = ::kill(-job, 0) == 0;
    termios end_modes{};
    if (::tcgetattr(STDIN_FILENO, &end_modes) != 0) std::perror("vk_pty_driver: terminal modes");
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    std::string line = "[vk-pty] job ended: ";
    line += WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status));
    line += "; foreground at its end: ";
    line += foreground == job ? "job" : foreground == ::getpgrp() ? "shell" : "other";
    line += std::string("; modes: ") + (same_modes(start_modes, end_modes) ? "same" : "changed");
    line += std::string("; group: ") + (group_alive ? "alive" : "gone") + "\n";
    tell(report, line);
    if (shell_line) tell(report, "[vk-pty] shell read: " + read_shell_line() + "\n");
    // A job killed by SIGKILL (9) gives 137.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace vk::pty
