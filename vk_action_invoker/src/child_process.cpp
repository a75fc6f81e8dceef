// Starting, signalling and reaping one plug-in process.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "plugin_terminal.h"

namespace vk::cmd_detail {

namespace {

// Owns the spawn attribute and file-action objects.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    bool attr_ok = false;
    bool actions_ok = false;

    ~SpawnSetup() {
        if (actions_ok) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attr_ok) {
            posix_spawnattr_destroy(&attr);
        }
    }
};

// A pipe whose read end is non-blocking; both ends close on exec.
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        result.push_back(const_cast<char*>(text.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

int prepare(SpawnSetup& setup, int out_fd, int err_fd, const std::string& folder, bool lend_terminal) {
    if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) {
        return rc;
    }
    setup.attr_ok = true;
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
        return rc;
    }
    setup.actions_ok = true;

    // Own process group, so that a time-out can kill everything the plug-in started; an
    // unblocked signal mask and the default SIGPIPE action, which the front end ignores.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO);
    if (rc == 0 && !folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    // Done by the new process in its own group, with its signals still blocked, so it
    // neither races the program's first terminal read nor is stopped by SIGTTOU.
    if (rc == 0 && lend_terminal) rc = posix_spawn_file_actions_addtcsetpgrp_np(&setup.actions, kTerminalDescriptor);
    return rc;
}

}  // namespace

int ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                        const std::string& folder, bool search_path, bool lend_terminal) {
    UniqueFd out_write;
    UniqueFd err_write;
    if (int rc = make_pipe(out_, out_write); rc != 0) {
        return rc;
    }
    if (int rc = make_pipe(err_, err_write); rc != 0) {
        return rc;
    }
    SpawnSetup setup;
    if (int rc = prepare(setup, out_write.get(), err_write.get(), folder, lend_terminal); rc != 0) {
        return rc;
    }
    auto args = pointers(argv);
    auto env = pointers(envp);
    pid_t pid = -1;
    auto start = search_path ? posix_spawnp : posix_spawn;
    {
        // Tracked before a signal that ends the front end can be handled in this thread.
        EndSignalsBlocked blocked;
        if (int rc = start(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data()); rc != 0) {
            return rc;
        }
        group_.track(pid, lend_terminal);
    }
    pid_ = pid;
    lent_terminal_ = lend_terminal;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Without a process descriptor the program cannot be waited for with a time-out.
        const int error = errno;
        kill_group();
        group_.release();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return error;
    }
    pidfd_.reset(pidfd);
    return 0;
}

bool ChildProcess::reap() {
    if (reaped_ || pid_ <= 0) {
        return reaped_;
    }
    // Looked at first without collecting it: the process id, and so the group id, stay
    // reserved until the group is no longer tracked.
    siginfo_t info{};
    int looked;
    do {
        looked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (looked < 0 && errno == EINTR);
    if (looked == 0 && info.si_pid == 0) {
        return false;  // still running
    }
    if (looked == 0 && lent_terminal_ && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) &&
        info.si_status == SIGINT && interrupt_ends_front_end()) {
        end_front_end_by(SIGINT);
    }
    group_.release();
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        reaped_ = true;
        collected_ = true;
        status_ = status;
    } else if (rc < 0) {
        // Someone else collected it; the status is lost.
        reaped_ = true;
        status_ = 1;
    }
    return reaped_;
}

void ChildProcess::kill_group() {
    if (reaped_ || pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGKILL);
    if (pidfd_.valid()) {
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    } else {
        ::kill(pid_, SIGKILL);
    }
}

}  // namespace vk::cmd_detail
