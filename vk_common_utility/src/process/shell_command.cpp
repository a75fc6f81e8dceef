/*
 * Runs a command through /bin/sh -c with the program search path set in front of it. It then waits
 * for the child and returns its raw wait status, or -1 when the spawn or the wait fails.
 */
#include "vk_common_utility/process/shell_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/process/program_search.h"

extern char** environ;

namespace vk {

pid_t spawn_shell_command(const std::string& command, const posix_spawn_file_actions_t* actions) {
    const std::string text = with_program_search_path(command);
    const char* argv[] = {"sh", "-c", text.c_str(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, "/bin/sh", actions, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    return child;
}

int wait_status_of(pid_t child) {
    int status = 0;
    // A wait cut short by a signal is retried.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int run_shell_command(const std::string& command) {
    const pid_t child = spawn_shell_command(command, nullptr);
    return child < 0 ? -1 : wait_status_of(child);
}

}  // namespace vk
