// System tools for the action side (operating-system identification).
#include "system_tool.h"

#include <unistd.h>

#include <chrono>

#include "child_process.h"
#include "process_wait.h"

namespace vk::cmd_detail {

// Copies the whole environment unchanged. Returns an empty CommandOutput when argv is empty or the
// spawn fails.
CommandOutput run_system_tool(const std::vector<std::string>& argv, std::uint64_t timeout_seconds) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    // The deadline counts from before the spawn, so start-up time uses part of the timeout.
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child;
    if (argv.empty() || child.spawn(argv, env, std::string(), true) != 0) {
        return CommandOutput{};
    }
    return wait_and_collect(child, deadline_after(start, timeout_seconds));
}

}  // namespace vk::cmd_detail
