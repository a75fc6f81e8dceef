// vk_pty_driver: runs a program as the foreground job of a small shell on a fresh
// pseudo-terminal, the way an administrator's interactive shell would, types scripted input
// when given texts appear, and reports how the job ended.
//
// Usage: vk_pty_driver [--expect TEXT] [--send BYTES] [--script FILE] [--transcript FILE]
//                      [--limit SECONDS] [--shell-line] -- PROGRAM [ARGS...]
//   --expect TEXT    wait until TEXT appears in the output after the previous match
//   --send BYTES     type BYTES
//   --script FILE    the steps of FILE, "expect TEXT", "send TEXT" or "sleep MS" a line
//                    (the "sleep" step lets MS milliseconds pass, reading the output meanwhile)
//   --transcript FILE  write FILE, the output and the driver's steps with time stamps, and
//                    FILE.raw, the output byte for byte
//   --limit          the job is killed after this many seconds (default 240)
//   --shell-line     after the job, the shell prompts "vk-shell$ " and reads one line typed
//                    at the terminal, as the administrator's next command
// Steps are taken in the order given; TEXT and BYTES understand \r, \n, \\ and \xHH (\x03 is
// Ctrl-C). An expectation may take 60 seconds from the moment it is the current step. The job
// runs with TERM=xterm on a terminal of 24 rows and 80 columns.
//
// Standard output: the terminal output, then the shell's report (see pty_shell.h): the line
// "[vk-pty] job ended: ..." and with --shell-line "[vk-pty] shell read: LINE". Exit status:
// the job's exit code, 128 + its signal, 124 when an expectation was not met or the limit was
// reached (the job is then killed), 125 when the driver could not run.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pty_session.h"
#include "pty_shell.h"
#include "pty_steps.h"
#include "pty_text.h"
#include "pty_transcript.h"
#include "vk_common_utility/files/unique_fd.h"

namespace {

using vk::pty::Step;

constexpr int kDefaultLimitSeconds = 240;
constexpr unsigned short kRows = 24;
constexpr unsigned short kColumns = 80;
constexpr int kCannotRun = 125;

struct Options {
    std::vector<Step> steps;
    std::chrono::seconds limit{kDefaultLimitSeconds};
    bool shell_line = false;
    std::string transcript;
    char** command = nullptr;
};

bool parse_seconds(const char* text, std::chrono::seconds& seconds) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0) return false;
    seconds = std::chrono::seconds(value);
    return true;
}

// False, with the reason on standard error, for arguments the driver does not take.
bool parse(int argc, char** argv, Options& options) {
    int i = 1;
    bool dashes = false;
    for (; i < argc && !dashes; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            dashes = true;
            continue;
        }
        if (arg == "--shell-line") {
            options.shell_line = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vk_pty_driver: %s wants a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--expect") {
            options.steps.push_back({Step::Kind::expect, vk::pty::unescape(value)});
        } else if (arg == "--send") {
            options.steps.push_back({Step::Kind::send, vk::pty::unescape(value)});
        } else if (arg == "--script") {
            if (!vk::pty::read_script(value, options.steps)) return false;
        } else if (arg == "--transcript") {
            options.transcript = value;
        } else if (arg != "--limit" || !parse_seconds(value, options.limit)) {
            std::fprintf(stderr, "vk_pty_driver: bad argument %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    if (!dashes || i >= argc) {
        std::fprintf(stderr, "vk_pty_driver: no -- PROGRAM\n");
        return false;
    }
    options.command = argv + i;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return kCannotRun;
    vk::pty::Transcript transcript;
    if (!options.transcript.empty() && !transcript.open(options.transcript)) return kCannotRun;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        std::perror("vk_pty_driver: pipe");
        return kCannotRun;
    }
    vk::UniqueFd report_read(report[0]);
    vk::UniqueFd report_write(report[1]);
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    int master_fd = -1;
    const pid_t shell = ::forkpty(&master_fd, nullptr, nullptr, &size);
    if (shell < 0) {
        std::perror("vk_pty_driver: forkpty");
        return kCannotRun;
    }
    if (shell == 0) {
        report_read.reset();
        vk::pty::run_shell(options.command, report_write.release(), options.shell_line);
    }
    const vk::UniqueFd master(master_fd);
    report_write.reset();

    const vk::pty::SessionEnd end =
        vk::pty::run_session(master.get(), shell, std::move(report_read), options.steps, transcript, options.limit);
    const std::size_t report_at = end.report.find("[vk-pty]");
    std::fwrite(end.output.data(), 1, end.output.size(), stdout);
    std::printf("\n%s", report_at == std::string::npos ? "[vk-pty] no report\n" : end.report.c_str() + report_at);
    if (std::fflush(stdout) != 0) std::perror("vk_pty_driver: output");
    return end.status;
}
