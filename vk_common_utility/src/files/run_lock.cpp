/*
 * Parses process ids, takes a non-blocking exclusive flock, and registers lock descriptors in a
 * fixed set of lock-free atomic slots. keep_run_locks_across_exec reads those slots in a child
 * between fork and exec, where no mutex may be taken, and clears each descriptor's flags so it
 * stays open in the new program.
 */
#include "vk_common_utility/files/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

namespace vk {
namespace {

// Read between fork and exec, where no lock may be taken: one atomic slot per descriptor.
std::atomic<int> g_handed[kMaxRunLockDescriptors] = {-1, -1, -1, -1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a new process before its exec");

// kMaxProcessId has seven digits.
constexpr std::size_t kProcessIdMaxDigits = 7;

}  // namespace

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
    // A leading zero or sign, an empty text or more than seven characters is refused before the
    // loop, so the value cannot overflow: "0123" and "+5" both give nullopt.
    if (text.empty() || text.size() > kProcessIdMaxDigits || text[0] < '1' || text[0] > '9') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > kMaxProcessId) return std::nullopt;
    return value;
}

RunLock take_run_lock(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return RunLock::Taken;
    // EINTR was retried above; EWOULDBLOCK means another open file description already holds the
    // lock.
    return errno == EWOULDBLOCK ? RunLock::Held : RunLock::Failed;
}

bool hand_to_run_programs(int fd) {
    for (std::atomic<int>& slot : g_handed) {
        int empty = -1;
        if (slot.compare_exchange_strong(empty, fd)) return true;
    }
    return false;
}

void stop_handing_to_run_programs(int fd) {
    for (std::atomic<int>& slot : g_handed) {
        int expected = fd;
        slot.compare_exchange_strong(expected, -1);
    }
}

bool keep_run_locks_across_exec() {
    for (const std::atomic<int>& slot : g_handed) {
        const int fd = slot.load();
        if (fd >= 0 && ::fcntl(fd, F_SETFD, 0) != 0) return false;
    }
    return true;
}

}  // namespace vk
