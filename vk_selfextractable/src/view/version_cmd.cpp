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
#include "vk_common_utility/result_codes.h"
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
        case PayloadArchive::ReadStatus::Error:
            VK_LOG(DebugLog, "Failed to get the executable version!");
            return ExtractError::FailToExtract;
        case PayloadArchive::ReadStatus::Ok:
            break;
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

void wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    posix_spawn_file_actions_t echo_actions;
    posix_spawn_file_actions_init(&echo_actions);
    posix_spawn_file_actions_adddup2(&echo_actions, pipe_fds[1], STDOUT_FILENO);
    std::string echo_program = "echo";
    std::string echo_text = text;
    char* echo_argv[] = {echo_program.data(), echo_text.data(), nullptr};
    pid_t echo_pid = 0;
    int spawned = ::posix_spawnp(&echo_pid, "echo", &echo_actions, nullptr, echo_argv, environ);
    posix_spawn_file_actions_destroy(&echo_actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return;
    }
    ::setenv("LESSSECURE", "1", 1);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).rfind("LESS=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(std::string("LESS=") + kPagerPrompt);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t less_actions;
    posix_spawn_file_actions_init(&less_actions);
    posix_spawn_file_actions_adddup2(&less_actions, pipe_fds[0], STDIN_FILENO);
    std::string less_program = "less";
    char* less_argv[] = {less_program.data(), nullptr};
    pid_t less_pid = 0;
    spawned = ::posix_spawnp(&less_pid, "less", &less_actions, nullptr, less_argv, envp.data());
    posix_spawn_file_actions_destroy(&less_actions);
    ::close(pipe_fds[0]);
    if (spawned == 0) wait_for(less_pid);
    wait_for(echo_pid);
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
