// The process runner: starts one of the package's programs inside the extraction folder,
// lends it the terminal, drains its output while it runs, and kills its whole process group
// at the time-out or when the front end itself is ended by a signal.
#include "vk_action_invoker/vk_cmd_execute.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "child_process.h"
#include "plugin_terminal.h"
#include "process_wait.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr std::string_view kLibraryPathName = "LD_LIBRARY_PATH=";

// The front end's own environment with LD_LIBRARY_PATH replaced by the working folder.
std::vector<std::string> plugin_environment(const std::string& working_folder) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(kLibraryPathName)) {
            env.emplace_back(text);
        }
    }
    env.push_back(std::string(kLibraryPathName) + working_folder);
    return env;
}

CommandOutput start_failure(std::string_view error_text) {
    VK_LOG(DebugLog, "Failed to create process. Error : {}", PackageText(error_text));
    return CommandOutput{};
}

}  // namespace

CommandOutput execute_command(const std::string& command_line, const std::string& working_folder,
                              std::uint64_t timeout_seconds) {
    const std::vector<std::string> words = split_command_words(command_line);
    if (words.empty()) {
        return start_failure("empty command line");
    }
    std::vector<std::string> argv;
    argv.reserve(words.size());
    argv.push_back("./" + words.front());
    argv.insert(argv.end(), words.begin() + 1, words.end());

    const auto start = std::chrono::steady_clock::now();
    cmd_detail::TerminalLoan terminal;
    cmd_detail::ChildProcess child;
    if (int error =
            child.spawn(argv, plugin_environment(working_folder), working_folder, false, terminal.active(), true);
        error != 0) {
        terminal.give_back(false);
        return start_failure(errno_text(error));
    }
    CommandOutput output = cmd_detail::wait_and_collect(child, cmd_detail::deadline_after(start, timeout_seconds));
    // A program that did not end by itself had no chance to undo its terminal modes.
    terminal.give_back(!WIFEXITED(output.status));
    return output;
}

}  // namespace vk
