#include "view/version_cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "utility/console.h"
#include "view/refusal_lines.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/program_search.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_file_manager/package_file.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

extern char** environ;

namespace vk {
namespace {

constexpr char kVersionEntry[] = "Version.txt";
// Longest single wait for the pager before its end and a signal that ends the run are looked at.
constexpr int kPagerPollMs = 200;
constexpr char kBuildNumber[] = "52";
constexpr char kPagerPrompt[] =
    "-PPage notes with 'less', press 'q' to continue; .?ltlines %lt-%lb?L/%L. ?e\\(END\\) :?pB%pB\\%..%t$-"
    "PwCtrl-c to interrupt$-P=Release Notes; .?ltlines %lt-%lb?L/%L. ?e\\(END\\) :?pB%pB\\%..%t";

// The version text, or the error that stopped reading it.
ExtractError read_version_text(std::string& text) {
    PackageFileGuard guard = lock_package_file();
    if (guard.descriptor() == -1) {
        VK_LOG(DebugLog, "Failed to get current exe path");
        report_refusal(kOwnFileUnreadable);
        return ExtractError::EexcPathFailed;
    }
    std::string error;
    ArchiveFault fault = ArchiveFault::None;
    layout::PlaceConflict conflict;
    std::unique_ptr<PayloadArchive> archive = PayloadArchive::open(guard.descriptor(), error, &fault, &conflict);
    if (!archive) {
        VK_LOG(DebugLog, "failed to open {} : err {}", PackageText(guard.path()), PackageText(error));
        report_refusal(archive_refusal_line(fault, conflict));
        return ExtractError::FailToOpenArchive;
    }
    ExtractFailure refused;
    if (archive->encrypted_entry(refused)) {
        report_refusal(extract_failure_line(refused));
        return ExtractError::FailToExtract;
    }
    std::string content;
    switch (archive->read_entry(kVersionEntry, content, error)) {
        case PayloadArchive::ReadStatus::NotFound:
            print_line(
                console_format("{} File not found in archive {}", OwnText(kVersionEntry), PackageText(guard.path())));
            return ExtractError::FileNotFOund;
        case PayloadArchive::ReadStatus::TooLarge:
        case PayloadArchive::ReadStatus::Error:
            VK_LOG(DebugLog, "{}", PackageText(error));
            VK_LOG(DebugLog, "Failed to get the executable version!");
            report_refusal(
                console_format("The package cannot read its {}: {}.", OwnText(kVersionEntry), PackageText(error)));
            return ExtractError::FailToExtract;
        case PayloadArchive::ReadStatus::Ok: break;
    }
    text += content;
    return ExtractError::Success;
}

void log_version_failure(ExtractError error) {
    switch (error) {
        case ExtractError::EexcPathFailed: VK_LOG(DebugLog, "Failed to get the Executable Path"); break;
        case ExtractError::FailToOpenFile: VK_LOG(DebugLog, "Failed to Open the QBX File"); break;
        case ExtractError::FailToOpenArchive: VK_LOG(DebugLog, "Failed to Open the Archived File"); break;
        case ExtractError::FileNotFOund: VK_LOG(DebugLog, "Version File not found inside the QBX"); break;
        default: VK_LOG(DebugLog, "Failed to get the executable version"); break;
    }
}

// Starts a program found on the search path with `fd` as its descriptor `target`; the
// process id, or -1 with the reason in `error` when it cannot be started.
pid_t spawn_with_stdio(std::vector<std::string> argv, int fd, int target, char* const* envp, int& error) {
    const std::string path = find_program(argv.front());
    if (path.empty()) {
        error = ENOENT;
        return -1;
    }
    std::vector<char*> raw;
    for (std::string& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    pid_t pid = -1;
    error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, raw.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Exit statuses of a program that could not be run at all: 127 from glibc's posix_spawn before
// 2.24 when the exec failed, and from the dynamic loader when a library is missing; 126 from a
// program that was found but cannot be executed. A pager that the user quits ends with 0.
constexpr int kCannotExecuteStatus = 126;
constexpr int kNotRunStatus = 127;

bool pager_never_ran(int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == kNotRunStatus || WEXITSTATUS(status) == kCannotExecuteStatus);
}

// The terminal's modes before the pager took it, given back should the pager be killed.
class TerminalModes {
public:
    TerminalModes() : saved_(::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &modes_) == 0) {}
    void restore() const {
        if (saved_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
    }

private:
    termios modes_{};
    bool saved_;
};

// Writes `text` into the pager's input while the pager reads it; stops when the pager quits
// or a signal ends the run. False when not all of it was written.
bool feed_pager(int fd, std::string_view text) {
    while (!text.empty()) {
        if (forward_work_stops()) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {end_signal_fd(), POLLIN, 0}};
        if (::poll(fds, 2, kPagerPollMs) < 0 && errno != EINTR) return false;
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Waits for the pager's end and returns its status (0 when it cannot be had); a signal that
// ends the run kills it and gives the terminal back. The wait wakes at the pager's end through
// its process descriptor, so the interrupts the run ignores for the pager are its own again at
// once; without one (kernels before 5.3) it looks every kPagerPollMs.
int wait_for_pager(pid_t pid, const TerminalModes& modes) {
    // Through syscall(): glibc 2.17 has no wrapper.
    const UniqueFd pager_end(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    int status = 0;
    for (;;) {
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid) return status;
        if (rc < 0 && errno != EINTR) {
            VK_LOG(DebugLog, "show_release_notes() - The pager's end cannot be read: {}", SystemError{errno});
            return 0;
        }
        if (forward_work_stops()) break;
        pollfd fds[2] = {{end_signal_fd(), POLLIN, 0}, {pager_end.get(), POLLIN, 0}};
        ::poll(fds, 2, kPagerPollMs);
    }
    VK_LOG(DebugLog, "show_release_notes() - The pager is stopped: the run is ending by signal {}", end_signal());
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    modes.restore();
    return status;
}

// Shows `text` in "less"; false when the pager could not be started (not found, not runnable),
// so that nothing of the text was shown.
bool page_text(const std::string& text) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        VK_LOG(DebugLog, "show_release_notes() - No pipe for the pager: {}", SystemError{errno});
        return false;
    }
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    ::setenv("LESSSECURE", "1", 1);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).rfind("LESS=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(std::string("LESS=") + kPagerPrompt);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The pager has the terminal: Ctrl-C is the pager's key, it does not end the run.
    InterruptsIgnored pager_has_the_terminal;
    const TerminalModes modes;
    int error = 0;
    pid_t less_pid = spawn_with_stdio({"less"}, read_end.get(), STDIN_FILENO, envp.data(), error);
    read_end.reset();
    if (less_pid < 0) {
        VK_LOG(DebugLog, "show_release_notes() - The pager \"less\" cannot be started: {}", SystemError{error});
        return false;
    }
    // The text goes into the pager's input from here, as "echo" would print it, but whole
    // at any length (one argument of "echo" is limited to 128 KiB). The write waits while the
    // pager pages; a pager that has quit ends it (SIGPIPE is ignored).
    const std::string input = text + "\n";
    const int flags = ::fcntl(write_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(write_end.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
        !feed_pager(write_end.get(), input)) {
        VK_LOG(DebugLog, "show_release_notes() - The pager did not take the whole text: {}", SystemError{errno});
    }
    write_end.reset();
    const int status = wait_for_pager(less_pid, modes);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && !ignored_at_start(SIGINT)) {
        // Ctrl-C came before the pager took the key for itself (it was still starting) and
        // ended it: the administrator interrupted the run, as anywhere else.
        VK_LOG(DebugLog, "show_release_notes() - The pager was ended by Ctrl-C before it could take the key");
        request_end_by(SIGINT);
    }
    if (pager_never_ran(status)) {
        VK_LOG(DebugLog, "show_release_notes() - The pager \"less\" could not run: it ended with {}",
               WEXITSTATUS(status));
        return false;
    }
    return true;
}

}  // namespace

std::string version_banner() {
    std::string version = framework_version_dotted();
    return fmt::format("Update Package {} (BLD_{}) \n{}\n", version.substr(0, version.rfind('.')), kBuildNumber,
                       kProductNotice);
}

void show_release_notes(const std::string& text) {
    // Where no pager can show it, the text reaches the console all the same, as "-q" prints it.
    if (!page_text(text) && !forward_work_stops()) print_line(PackageLines(text));
}

std::uint8_t handle_version_cmd(const CliOptions& options) {
    std::string text = version_banner();
    ExtractError error = read_version_text(text);
    std::uint8_t result = kRunSuccess;
    if (error == ExtractError::Success) {
        get_brand_details(text);
        if (options.quiet) {
            // The notes of the package's Version.txt, with the BMC's brand names put in.
            print_line(PackageLines(text));
        } else {
            show_release_notes(text);
        }
        VK_LOG(PackageAndDebug, "Version info fetched Successfully: {}", PackageText(text));
    } else {
        log_version_failure(error);
        result = kRunFailure;
    }
    VK_LOG(DebugLog, "handle_cmd_args() - get_is_version return code: {}", result);
    return result;
}

}  // namespace vk
