/*
 * Runs shell commands for the USB code. RunShell returns only the exit status. RunShellOutput
 * spawns the command with its standard output sent into a pipe, drains the pipe to end of file
 * while keeping at most limit bytes, then waits for the child and reports its status. Pipe owns
 * both pipe ends and closes them on every return path.
 */
#include "shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vk_common_utility/process/shell_command.h"

namespace pmdc {
namespace {

// Created with O_CLOEXEC so neither end leaks into other programs. The dup2 onto the child's
// standard output makes a copy without that flag, so the child's output stays open.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void CloseRead() { close_one(fds_[0]); }
    void CloseWrite() { close_one(fds_[1]); }

private:
    static void close_one(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

// The exit status in the wait status `status`, or -1 when the command did not run or exit normally.
int exit_status(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int RunShell(const std::string& command) { return exit_status(vk::run_shell_command(command)); }

std::string RunShellOutput(const std::string& command, std::size_t limit, int* status) {
    // Preset to -1 so every early return below reports that the command did not run.
    if (status != nullptr) *status = -1;
    Pipe pipe;
    if (!pipe.ok()) return {};
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return {};
    ::posix_spawn_file_actions_adddup2(&actions, pipe.write_end(), STDOUT_FILENO);
    const pid_t child = vk::spawn_shell_command(command, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading. Otherwise read would never see end of
    // file and the loop would block after the child exits.
    pipe.CloseWrite();
    if (child < 0) return {};
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe.read_end(), buffer, sizeof buffer);
        // A signal interrupting read is retried, not taken as end of output.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Read to the end so the command is never stopped by a full pipe; keep the start.
        if (output.size() < limit)
            output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got), limit - output.size()));
    }
    pipe.CloseRead();
    // Waits only after the pipe is drained, so a child writing more than the pipe holds can still
    // finish, and it is reaped rather than left behind.
    const int code = exit_status(vk::wait_status_of(child));
    if (status != nullptr) *status = code;
    return output;
}

}  // namespace pmdc
