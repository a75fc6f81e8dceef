// Starting, signalling and reaping one plug-in process.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "plugin_terminal.h"
#include "program_start.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/signals/end_signal.h"

namespace vk::cmd_detail {

namespace {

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

}  // namespace

int ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                        const std::string& folder, bool search_path, bool lend_terminal, bool keep_run_locks) {
    if (run_ends_by_signal()) {
        return EINTR;  // the run is ending: nothing more is started
    }
    UniqueFd out_write;
    UniqueFd err_write;
    if (int rc = make_pipe(out_, out_write); rc != 0) {
        return rc;
    }
    if (int rc = make_pipe(err_, err_write); rc != 0) {
        return rc;
    }
    // The working folder is opened here, from the run's held folder where it lies there, and
    // entered by the new process through this descriptor: never by its path.
    UniqueFd working_folder;
    if (!folder.empty()) {
        working_folder = open_run_folder(folder);
        if (!working_folder.valid()) return errno;
    }
    ProgramSetup setup{
        argv, envp, working_folder.get(), search_path, lend_terminal, out_write.get(), err_write.get(), keep_run_locks};
    ProgramStart start;
    pid_t pid = -1;
    {
        // Tracked before a signal that ends the front end can be handled in this thread.
        EndSignalsBlocked blocked;
        if (int rc = start.fork_process(setup); rc != 0) {
            return rc;
        }
        pid = start.pid();
        group_.track(pid, lend_terminal);
        out_write.reset();
        err_write.reset();
        if (int rc = start.await_exec(); rc != 0) {
            // The new process could not run the program and has ended.
            group_.release();
            start.collect();
            return rc;
        }
    }
    pid_ = pid;
    lent_terminal_ = lend_terminal;
    if (const int error = end_.watch(pid); error != 0) {
        // Without a way to see its end the program cannot be waited for with a time-out.
        kill_group();
        group_.release();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
        return error;
    }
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
        info.si_status == SIGINT && interrupt_ends_run()) {
        // Ctrl-C reached only the plug-in that held the terminal: the run ends as if it had
        // reached the front end too.
        request_end_by(SIGINT);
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
    if (end_.pidfd() >= 0) {
        ::syscall(SYS_pidfd_send_signal, end_.pidfd(), SIGKILL, nullptr, 0);
    } else {
        ::kill(pid_, SIGKILL);
    }
}

}  // namespace vk::cmd_detail
