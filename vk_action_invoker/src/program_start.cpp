// Fork and exec of one program, set up in the new process.
#include "program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "plugin_signals.h"
#include "plugin_terminal.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/process/program_search.h"

namespace vk::cmd_detail {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        result.push_back(const_cast<char*>(text.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// Places `fd` on `target`, the copy kept across the exec.
bool place(int fd, int target) {
    if (fd == target) {
        return ::fcntl(fd, F_SETFD, 0) == 0;
    }
    return ::dup2(fd, target) == target;
}

// Tells the front end why the new process could not run the program, and ends it.
[[noreturn]] void fail_start(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {}
    ::_exit(127);
}

// Runs in the new process; never returns. Async-signal-safe calls only.
[[noreturn]] void run_child(const ProgramSetup& setup, const std::vector<std::string>& candidates, char* const* argv,
                            char* const* envp, int report_fd) {
    if (::setpgid(0, 0) != 0) fail_start(report_fd, errno);
    // Handlers of the front end end with the exec; until then they must not run here. The
    // front end ignores SIGPIPE; the program gets the default action. Any other ignored signal
    // was ignored by the caller (nohup, a shell's background command) and stays ignored.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if (signal_number == SIGPIPE || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            sigemptyset(&defaults.sa_mask);
            ::sigaction(signal_number, &defaults, nullptr);
        }
    }
    if (!place(setup.out_fd, STDOUT_FILENO) || !place(setup.err_fd, STDERR_FILENO)) fail_start(report_fd, errno);
    if (setup.keep_run_locks && !vk::keep_run_locks_across_exec()) fail_start(report_fd, errno);
    if (setup.folder_fd >= 0 && ::fchdir(setup.folder_fd) != 0) fail_start(report_fd, errno);
    // Done in the new group with every signal still blocked, so the program's first terminal
    // read cannot come before it and SIGTTOU does not stop the process.
    if (setup.lend_terminal && ::tcsetpgrp(kTerminalDescriptor, ::getpid()) != 0) fail_start(report_fd, errno);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    // As posix_spawnp: a path that does not lead to the program moves on to the next one; a
    // program found that cannot run ends the search; a denied one is reported when nothing
    // else was found.
    int error = ENOENT;
    bool denied = false;
    for (const auto& candidate : candidates) {
        ::execve(candidate.c_str(), argv, envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
            fail_start(report_fd, error);
        }
    }
    fail_start(report_fd, denied ? EACCES : error);
}

}  // namespace

std::vector<std::string> program_candidates(const std::string& program, bool search, const char* search_path) {
    if (!search) {
        return {program};
    }
    return vk::program_paths(program, search_path);
}

int ProgramStart::fork_process(const ProgramSetup& setup) {
    if (setup.argv.empty()) {
        return EINVAL;
    }
    const auto candidates = program_candidates(setup.argv[0], setup.search_path, vk::caller_search_path());
    auto argv = pointers(setup.argv);
    auto envp = pointers(setup.envp);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    vk::UniqueFd report_read(fds[0]);
    vk::UniqueFd report_write(fds[1]);
    pid_t pid;
    {
        AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) {
            run_child(setup, candidates, argv.data(), envp.data(), report_write.get());
        }
    }
    if (pid < 0) {
        return errno;
    }
    pid_ = pid;
    report_ = std::move(report_read);
    return 0;
}

int ProgramStart::await_exec() {
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report_.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    report_.reset();
    if (got == 0) {
        return 0;  // the descriptor closed with the exec
    }
    if (got != static_cast<ssize_t>(sizeof error)) {
        error = got < 0 ? errno : EIO;
    }
    return error;
}

void ProgramStart::collect() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

}  // namespace vk::cmd_detail
