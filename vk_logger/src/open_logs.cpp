/*
 * Keeps one descriptor per HeldLog in a fixed array indexed by the enum's value, behind one mutex,
 * so writes, size checks, emptying and copying between logs never interleave. hold_log installs a
 * descriptor; every other call works only through what is held and fails or does nothing when none
 * is.
 */
#include "open_logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include "vk_common_utility/files/bounded_read.h"

namespace vk::detail {
namespace {

constexpr std::size_t kHeldLogs = 5;

std::mutex g_logs_mutex;
std::array<UniqueFd, kHeldLogs> g_logs;

// Callers must already hold g_logs_mutex; HeldLog::Debug, for example, maps to index 2.
UniqueFd& held(HeldLog which) { return g_logs[static_cast<std::size_t>(which)]; }

}  // namespace

void hold_log(HeldLog which, UniqueFd fd) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    held(which) = std::move(fd);
}

bool log_held(HeldLog which) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    return held(which).valid();
}

LogWrite append_to_log(HeldLog which, std::string_view text) {
    // Wrapping the text as a one-piece list lets both overloads share one locking and error path.
    return append_to_log(which, std::vector<std::string_view>{text});
}

LogWrite append_to_log(HeldLog which, const std::vector<std::string_view>& pieces) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    const UniqueFd& fd = held(which);
    if (!fd.valid()) return LogWrite::OpenFailed;
    for (std::string_view piece : pieces) {
        // A failing piece ends the line partway, and pieces already written stay in the log.
        if (!write_all(fd.get(), piece)) return LogWrite::WriteFailed;
    }
    return LogWrite::Written;
}

bool held_log_status(HeldLog which, struct stat& st) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    return held(which).valid() && ::fstat(held(which).get(), &st) == 0;
}

std::uint64_t held_log_size(HeldLog which) {
    struct stat st {};
    // A size that cannot be told reads as 0, the same as an empty log.
    return held_log_status(which, st) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool empty_held_log(HeldLog which) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    return held(which).valid() && ::ftruncate(held(which).get(), 0) == 0;
}

void append_log_to_log(HeldLog from, HeldLog to, std::size_t piece) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    const UniqueFd& source = held(from);
    const UniqueFd& target = held(to);
    if (!source.valid() || !target.valid()) return;
    std::vector<char> buffer(piece);
    // pread leaves the source's file position untouched, so the copy always starts at byte 0.
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(source.get(), buffer.data(), buffer.size(), offset);
        // A read interrupted by EINTR is retried unless the run is ending; in that case the
        // negative count returns below.
        if (got < 0 && errno == EINTR && !interrupted_for_good(errno)) continue;
        // A count of 0 marks the end: a 10-byte source with piece 4 copies 4, 4 and 2 bytes, then
        // stops.
        if (got <= 0) return;
        if (!write_all(target.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
        offset += got;
    }
}

}  // namespace vk::detail
