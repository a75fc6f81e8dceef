// The end of a started program as a descriptor that poll() can wait on: the kernel's process
// descriptor (pidfd_open, Linux 5.3 on), or on older kernels the read end of a pipe whose write
// end a waiting thread closes once the program has ended. Either way the ended program is left
// for its parent to collect, with its status.
#pragma once

#include <sys/types.h>

#include <thread>

#include "vk_common_utility/files/unique_fd.h"

namespace vk::cmd_detail {

class ProcessEnd {
public:
    ProcessEnd() = default;
    ~ProcessEnd() { stop(); }
    ProcessEnd(ProcessEnd&& other) noexcept = default;
    ProcessEnd& operator=(ProcessEnd&& other) noexcept;
    ProcessEnd(const ProcessEnd&) = delete;
    ProcessEnd& operator=(const ProcessEnd&) = delete;

    // Starts watching our child `pid`; 0, or the errno value when neither way is available.
    int watch(pid_t pid);

    // Polls readable (POLLIN or POLLHUP) once the program has ended; -1 when not watching.
    int fd() const { return pidfd_.valid() ? pidfd_.get() : ended_.get(); }
    // The process descriptor, or -1 when the waiting thread stands in for it.
    int pidfd() const { return pidfd_.get(); }

private:
    int start_waiter(pid_t pid);
    // Lets go of the descriptors; a waiting thread whose program still runs is left to end
    // with it (it holds nothing of ours).
    void stop() noexcept;

    vk::UniqueFd pidfd_;
    vk::UniqueFd ended_;
    std::thread waiter_;
};

}  // namespace vk::cmd_detail
