// The start of a program in a new process: its own process group, optionally the foreground
// group of the terminal on standard input, standard output and error on given descriptors, a
// working folder, the default SIGPIPE action, an empty signal mask and, for the package's own
// programs, the run's locks.
//
// glibc's posix_spawn needs glibc 2.29 for a working folder and 2.35 for the terminal, newer
// than the servers the package runs on, so the new process is forked and set up here. Everything
// it needs is prepared before the fork: in the child of a multi-threaded program only
// async-signal-safe calls are made until the exec.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"

namespace vk::cmd_detail {

struct ProgramSetup {
    const std::vector<std::string>& argv;
    const std::vector<std::string>& envp;
    int folder_fd = -1;          // the working folder, entered through this descriptor; -1: the current one
    bool search_path = false;    // a bare program name is looked up on the search path
    bool lend_terminal = false;  // the new group becomes the terminal's foreground group
    int out_fd = -1;
    int err_fd = -1;
    // A program of the package: it keeps the run's locks open, so the run lives until it ends.
    bool keep_run_locks = false;
};

class ProgramStart {
public:
    // Forks the new process; 0 and `pid()`, or the errno value of the failed fork.
    int fork_process(const ProgramSetup& setup);
    pid_t pid() const { return pid_; }
    // Waits until the new process has run the program (0) or failed to (the errno value of
    // the failed step; the process has ended and is to be collected with collect()).
    int await_exec();
    // Collects the process that failed to run the program.
    void collect();

private:
    pid_t pid_ = -1;
    vk::UniqueFd report_;
};

// The paths that a start tries in turn, as posix_spawnp does: `program` itself when it names
// a folder or no search is asked for, else the name in each folder of the program search
// (`search_path`, then the system folders a short PATH lacks; "" is the current folder).
std::vector<std::string> program_candidates(const std::string& program, bool search, const char* search_path);

}  // namespace vk::cmd_detail
