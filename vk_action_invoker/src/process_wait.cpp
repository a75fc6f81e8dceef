// Waiting for a started program with a deadline.
#include "process_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "output_drain.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_logger/logger.h"

namespace vk::cmd_detail {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll() wait.
constexpr std::int64_t kMaxPollWaitMs = 2147483647;
// After the program ended: how long its pipes may stay silent before the runner stops
// waiting for their end (a child the program left running may still hold them).
constexpr std::chrono::milliseconds kQuietAfterExit{250};
// After the program ended: longest drain of its pipes, whatever a leftover child writes.
constexpr std::chrono::milliseconds kLongestDrainAfterExit{2000};
// After the SIGKILL: longest wait for the killed program's end.
constexpr std::chrono::milliseconds kReapAfterKill{5000};
// Time-outs longer than this are treated as this (keeps the deadline arithmetic in range).
constexpr std::uint64_t kLongestTimeoutSeconds = 100ULL * 365 * 24 * 3600;

int poll_wait_ms(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    // Rounded up, so that a wait never ends just before the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, kMaxPollWaitMs));
}

// Waits until the program ends (true) or the deadline passes or a signal ends the run
// (false), draining its pipes.
bool wait_for_end(ChildProcess& child, OutputDrain& drain, Clock::time_point deadline) {
    if (child.reap()) {
        return true;
    }
    while (Clock::now() < deadline && !run_ends_by_signal()) {
        pollfd fds[4];
        fds[0] = pollfd{child.end_fd(), POLLIN, 0};
        fds[1] = pollfd{end_signal_fd(), POLLIN, 0};
        const int count = 2 + drain.poll_entries(&fds[2]);
        const int rc = ::poll(fds, static_cast<nfds_t>(count), poll_wait_ms(deadline));
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // the wait itself failed: handled as a time-out
        }
        if (rc == 0) {
            continue;  // the loop condition decides whether the time is up
        }
        drain.read_available();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && child.reap()) {
            return true;
        }
    }
    return false;
}

// After the SIGKILL: waits a bounded time for the program's end; never blocks on survivors.
void reap_after_kill(ChildProcess& child) {
    const auto limit = Clock::now() + kReapAfterKill;
    while (!child.reap() && Clock::now() < limit) {
        pollfd fd{child.end_fd(), POLLIN, 0};
        const int rc = ::poll(&fd, 1, poll_wait_ms(limit));
        if (rc < 0 && errno != EINTR) {
            break;
        }
    }
}

}  // namespace

Clock::time_point deadline_after(Clock::time_point start, std::uint64_t timeout_seconds) {
    return start + std::chrono::seconds(std::min(timeout_seconds, kLongestTimeoutSeconds));
}

CommandOutput wait_and_collect(ChildProcess& child, Clock::time_point deadline) {
    CommandOutput result;
    OutputDrain drain(child.out(), child.err());
    const bool ended = wait_for_end(child, drain, deadline);
    if (run_ends_by_signal()) {
        VK_LOG(DebugLog, "The program was stopped: the run is ending by signal {}", end_signal());
    }
    if (ended) {
        result.outcome = kCmdOutcomeRan;
        drain.finish(kQuietAfterExit, std::min(deadline, Clock::now() + kLongestDrainAfterExit));
    } else {
        result.outcome = kCmdOutcomeTimedOut;
        child.kill_group();
        reap_after_kill(child);
        drain.read_available();
        drain.close_all();
    }
    if (drain.dropped() > 0) {
        VK_LOG(DebugLog, "Program output beyond {} bytes was not kept: {} bytes dropped", kCaptureLimitBytes,
               drain.dropped());
    }
    if (child.status_collected()) {
        result.status = child.status();
        result.std_out = drain.take_out();
        result.std_err = drain.take_err();
    }
    return result;
}

}  // namespace vk::cmd_detail
