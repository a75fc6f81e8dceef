#include "view/version_cmd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "utility/console.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/program_search.h"
#include "vk_common_utility/result_codes.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"
#include "vk_file_manager/package_file.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

extern char** environ;

namespace vk {
namespace {

constexpr char kVersionEntry[] = "Version.txt";
constexpr char kBuildNumber[] = "52";
constexpr char kPagerPrompt[] =
    "-PPage notes with 'less', press 'q' to continue QBX exec; .?ltlines %lt-%lb?L/%L. ?e\\(END\\) :?pB%pB\\%..%t$-"
    "PwCtrl-c to interrupt$-P=Release Notes; .?ltlines %lt-%lb?L/%L. ?e\\(END\\) :?pB%pB\\%..%t";

// The version text, or the error that stopped reading it.
ExtractError read_version_text(std::string& text) {
    PackageFileGuard guard = lock_package_file();
    if (guard.descriptor() == -1) {
        VK_LOG(DebugLog, "Failed to get current exe path");
        return ExtractError::EexcPathFailed;
    }
    std::string error;
    std::unique_ptr<PayloadArchive> archive = PayloadArchive::open(guard.descriptor(), error);
    if (!archive) {
        print_line(fmt::format("failed to open {} : err {}", guard.path(), error));
        return ExtractError::FailToOpenArchive;
    }
    std::string content;
    switch (archive->read_entry(kVersionEntry, content, error)) {
        case PayloadArchive::ReadStatus::NotFound:
            print_line(fmt::format("{} File not found in archive {}", kVersionEntry, guard.path()));
            return ExtractError::FileNotFOund;
        case PayloadArchive::ReadStatus::TooLarge: VK_LOG(DebugLog, "{}", error); [[fallthrough]];
        case PayloadArchive::ReadStatus::Error:
            VK_LOG(DebugLog, "Failed to get the executable version!");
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
// process id, or -1 when it cannot be started.
pid_t spawn_with_stdio(std::vector<std::string> argv, int fd, int target, char* const* envp) {
    std::vector<char*> raw;
    for (std::string& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    pid_t pid = -1;
    const std::string path = find_program(argv.front());
    int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, raw.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

void wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

std::string version_banner() {
    std::string version = framework_version_dotted();
    return fmt::format("Update Package {} (BLD_{}) \n{}\n", version.substr(0, version.rfind('.')), kBuildNumber,
                       kProductNotice);
}

void show_release_notes(const std::string& text) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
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
    pid_t less_pid = spawn_with_stdio({"less"}, read_end.get(), STDIN_FILENO, envp.data());
    read_end.reset();
    if (less_pid < 0) return;
    // The text goes into the pager's input from here, as "echo" would print it, but whole
    // at any length (one argument of "echo" is limited to 128 KiB). The write waits while the
    // pager pages; a pager that has quit ends it (SIGPIPE is ignored).
    const std::string input = text + "\n";
    if (!write_all(write_end.get(), input)) {
        VK_LOG(DebugLog, "show_release_notes() - The pager did not take the whole text: {}", errno_text(errno));
    }
    write_end.reset();
    wait_for(less_pid);
}

std::uint8_t handle_version_cmd(const CliOptions& options) {
    std::string text = version_banner();
    ExtractError error = read_version_text(text);
    std::uint8_t result = kRunSuccess;
    if (error == ExtractError::Success) {
        get_brand_details(text);
        if (options.quiet) {
            print_line(text);
        } else {
            show_release_notes(text);
        }
        VK_LOG(PackageAndDebug, "Version info fetched Successfully: {}", text);
    } else {
        log_version_failure(error);
        result = kRunFailure;
    }
    VK_LOG(DebugLog, "handle_cmd_args() - get_is_version return code: {}", result);
    return result;
}

}  // namespace vk
