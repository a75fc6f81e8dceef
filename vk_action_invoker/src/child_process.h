// Start of one plug-in process for the process runner: own process group (the terminal's
// foreground group when the terminal is lent to it), output and error pipes, a descriptor
// that tells its end, and reaping.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "plugin_signals.h"
#include "process_end.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk::cmd_detail {

using vk::UniqueFd;

// A started program. The process id stays ours until reap() has collected its status, so
// signals sent through it cannot reach another process.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv` with `envp` in `folder` (empty: the current folder), which is opened as
    // open_run_folder() opens it (never through a link) and entered through that descriptor;
    // 0 or the errno value of the failed start. `search_path` looks a bare program name up on the search
    // path (system tools only; plug-ins are always started by their path). `lend_terminal`:
    // the new process group becomes the foreground group of the terminal on standard input
    // before the program starts. `keep_run_locks`: a program of the package, which keeps the
    // run's locks (the run lives on while it runs).
    int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::string& folder,
              bool search_path = false, bool lend_terminal = false, bool keep_run_locks = false);

    // Descriptor that polls readable once the program has ended.
    int end_fd() const { return end_.fd(); }
    UniqueFd& out() { return out_; }
    UniqueFd& err() { return err_; }

    // Collects the final status without blocking; true once collected. A program that held
    // the terminal and was ended by an interrupt (Ctrl-C) ends the front end as well, as it
    // would have been had both run in one group, unless the front end absorbs interrupts.
    bool reap();
    bool reaped() const { return reaped_; }
    // True when reap() obtained the program's own wait status.
    bool status_collected() const { return collected_; }
    int status() const { return status_; }

    // SIGKILL to the program's process group and to the program itself.
    void kill_group();

private:
    pid_t pid_ = -1;
    bool lent_terminal_ = false;
    TrackedGroup group_;
    ProcessEnd end_;
    UniqueFd out_;
    UniqueFd err_;
    bool reaped_ = false;
    bool collected_ = false;
    int status_ = 1;
};

}  // namespace vk::cmd_detail
