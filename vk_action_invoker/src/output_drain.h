// Reads a running program's output and error pipes into memory as data arrives, up to a
// fixed total; what comes beyond it is read and counted, not kept.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "child_process.h"

namespace vk::cmd_detail {

// Most bytes of output and error kept together for one program.
inline constexpr std::size_t kCaptureLimitBytes = 16 * 1024 * 1024;

class OutputDrain {
public:
    OutputDrain(UniqueFd& out, UniqueFd& err) : fds_{&out, &err} {}

    // Reads everything available now from the pipes named ready by the last poll, without
    // blocking; a pipe at its end (or failing) is closed.
    void read_available();
    // Fills `fds` (size >= 2) with the open pipes for poll(); returns their number.
    int poll_entries(pollfd* fds);
    bool any_open() const { return fds_[0]->valid() || fds_[1]->valid(); }

    // After the program ended: reads until both pipes reach their end, until they stay
    // silent for `quiet`, or until `deadline`, whichever comes first, then closes them. A
    // process the program left behind that still holds a pipe cannot hold the runner.
    void finish(std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point deadline);
    // Closes both pipes.
    void close_all();

    std::string take_out() { return std::move(text_[0]); }
    std::string take_err() { return std::move(text_[1]); }
    // Bytes read beyond kCaptureLimitBytes and dropped.
    std::uint64_t dropped() const { return dropped_; }

private:
    void read_pipe(int index);
    void keep(int index, const char* data, std::size_t size);

    UniqueFd* fds_[2];
    std::string text_[2];
    std::uint64_t dropped_ = 0;
};

}  // namespace vk::cmd_detail
