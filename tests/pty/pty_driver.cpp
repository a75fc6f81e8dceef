// vk_pty_driver: runs a program as the foreground job of a small shell on a fresh
// pseudo-terminal, the way an administrator's interactive shell would, types scripted input
// when given texts appear, and reports how the job ended.
//
// Usage: vk_pty_driver [--expect TEXT --send BYTES]... [--limit SECONDS] [--shell-line] -- PROGRAM [ARGS...]
//   --expect/--send  once TEXT has appeared in the output (after the previous match), BYTES
//                    are typed; BYTES understands \r, \n, \\ and \xHH (\x03 is Ctrl-C)
//   --limit          the job is killed after this many seconds (default 240)
//   --shell-line     after the job, the shell prompts "vk-shell$ " and reads one line typed
//                    at the terminal, as the administrator's next command
//
// Standard output: the terminal transcript, then one line
//   "[vk-pty] job ended: exit N|signal N; foreground at its end: job|shell|other; modes: same|changed;
//    group: gone|alive"
// where the foreground group and the terminal modes are looked at the moment the job ended,
// before the shell takes the terminal back, and "group" tells whether any process of the job's
// process group is still there; with --shell-line then "[vk-pty] shell read: LINE" (control
// bytes as \xHH). Exit status: the job's exit code, 128 + its signal, or 124 when the limit
// was reached.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultLimitSeconds = 240;
constexpr int kPollMs = 50;
// After the shell ended: how long leftover output is still collected.
constexpr std::chrono::milliseconds kDrainAfterEnd{500};
constexpr int kJobSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
// With --shell-line: longest wait for the line typed after the job.
constexpr int kShellLineWaitMs = 20000;

struct Step {
    std::string expect;
    std::string send;
};

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

// Reads the line typed after the job (up to CR or LF), its control bytes escaped.
std::string read_shell_line() {
    const char prompt[] = "vk-shell$ ";
    (void)!::write(1, prompt, sizeof prompt - 1);
    std::string line;
    const auto until = Clock::now() + std::chrono::milliseconds(kShellLineWaitMs);
    while (Clock::now() < until) {
        pollfd fd{0, POLLIN, 0};
        if (::poll(&fd, 1, kPollMs) <= 0) continue;
        char c = 0;
        if (::read(0, &c, 1) != 1) break;
        if (c == '\r' || c == '\n') return line;
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            line += escaped;
        } else {
            line += c;
        }
    }
    return line + "<no end of line>";
}

// The shell: session leader on the terminal; runs the job in a group of its own in the
// foreground and reports on `report` how it ended. Never returns.
[[noreturn]] void shell(char** argv, int report, bool shell_line) {
    for (int signal : kJobSignals) ::signal(signal, SIG_IGN);
    termios start_modes{};
    ::tcgetattr(0, &start_modes);
    const pid_t job = ::fork();
    if (job < 0) _exit(125);
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        for (int signal : kJobSignals) ::signal(signal, SIG_DFL);
        ::execvp(argv[0], argv);
        std::perror("vk_pty_driver: exec");
        _exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    std::string line = "job " + std::to_string(job) + "\n";
    (void)!::write(report, line.data(), line.size());
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {}
    const pid_t foreground = ::tcgetpgrp(0);
    const bool group_alive = ::kill(-job, 0) == 0;
    termios end_modes{};
    ::tcgetattr(0, &end_modes);
    ::tcsetpgrp(0, ::getpgrp());
    line = "[vk-pty] job ended: ";
    line += WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status));
    line += "; foreground at its end: ";
    line += foreground == job ? "job" : foreground == ::getpgrp() ? "shell" : "other";
    line += std::string("; modes: ") + (same_modes(start_modes, end_modes) ? "same" : "changed");
    line += std::string("; group: ") + (group_alive ? "alive" : "gone") + "\n";
    (void)!::write(report, line.data(), line.size());
    if (shell_line) {
        line = "[vk-pty] shell read: " + read_shell_line() + "\n";
        (void)!::write(report, line.data(), line.size());
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Step> steps;
    int limit_seconds = kDefaultLimitSeconds;
    bool shell_line = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "--shell-line") {
            shell_line = true;
            continue;
        }
        if (first + 1 >= argc) return 125;
        if (arg == "--expect") {
            steps.push_back({argv[++first], std::string()});
        } else if (arg == "--send" && !steps.empty()) {
            steps.back().send = unescape(argv[++first]);
        } else if (arg == "--limit") {
            limit_seconds = static_cast<int>(std::strtol(argv[++first], nullptr, 10));
        } else {
            std::fprintf(stderr, "vk_pty_driver: bad argument %s\n", arg.c_str());
            return 125;
        }
    }
    if (first >= argc) return 125;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 125;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    const pid_t shell_pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (shell_pid < 0) return 125;
    if (shell_pid == 0) {
        ::close(report[0]);
        shell(argv + first, report[1], shell_line);
    }
    ::close(report[1]);

    std::string transcript;
    std::string report_text;
    std::size_t step = 0;
    std::size_t search_from = 0;
    int shell_status = -1;
    const auto limit = Clock::now() + std::chrono::seconds(limit_seconds);
    Clock::time_point ended{};
    bool killed = false;
    bool master_open = true;
    for (;;) {
        // A negative descriptor is skipped by poll(): the master once every slave is closed.
        pollfd fds[2] = {{master_open ? master : -1, POLLIN, 0}, {report[0], POLLIN, 0}};
        ::poll(fds, 2, kPollMs);
        char buffer[4096];
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                transcript.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                master_open = false;
            }
        }
        if (report[0] >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n > 0) {
                report_text.append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(report[0]);
                report[0] = -1;
            }
        }
        while (step < steps.size()) {
            const std::size_t at = transcript.find(steps[step].expect, search_from);
            if (at == std::string::npos) break;
            search_from = at + steps[step].expect.size();
            (void)!::write(master, steps[step].send.data(), steps[step].send.size());
            ++step;
        }
        if (shell_status < 0) {
            int status = 0;
            if (::waitpid(shell_pid, &status, WNOHANG) == shell_pid) {
                shell_status = status;
                ended = Clock::now();
            } else if (!killed && Clock::now() > limit) {
                const std::size_t job_at = report_text.find("job ");
                if (job_at != std::string::npos)
                    ::kill(-static_cast<int>(std::strtol(report_text.c_str() + job_at + 4, nullptr, 10)), SIGKILL);
                killed = true;
            }
        } else if (Clock::now() - ended > kDrainAfterEnd && report[0] < 0) {
            break;
        }
    }
    const std::size_t line_at = report_text.find("[vk-pty]");
    std::fwrite(transcript.data(), 1, transcript.size(), stdout);
    std::printf("\n%s", line_at == std::string::npos ? "[vk-pty] no report\n" : report_text.c_str() + line_at);
    std::fflush(stdout);
    if (killed) return 124;
    return WIFEXITED(shell_status) ? WEXITSTATUS(shell_status) : 125;
}
