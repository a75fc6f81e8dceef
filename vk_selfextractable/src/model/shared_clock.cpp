/*
 * Reads the boot clock less this process's time-namespace offset, and the wall clock, as the two
 * halves of SharedTime, each none where it cannot be read. own_boot_clock_offset_ns takes the
 * offset from /proc/self/timens_offsets only when the process shares its children's time
 * namespace, since that file describes the children's. shared_time_after and later_of combine
 * moments clock by clock, additions stopping at the largest uint64 value, and shared_time_reached
 * judges by the boot clock first, then the wall clock.
 */
#include "model/shared_clock.h"

#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sstream>
#include <string>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kOffsetsPath[] = "/proc/self/timens_offsets";
constexpr char kTimeNamespace[] = "/proc/self/ns/time";
constexpr char kChildrensTimeNamespace[] = "/proc/self/ns/time_for_children";
constexpr char kOwnNamespaces[] = "/proc/self/ns";
// Two lines of a clock name and two numbers.
constexpr std::uint64_t kMaxOffsetsBytes = 256;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// The boot clock's line names it, or gives its clock id (older kernels).
constexpr char kBootClockName[] = "boottime";
constexpr char kBootClockId[] = "7";

std::string link_target(const char* path) {
    // readlink adds no terminating NUL, so only `got` bytes are taken; a failure or empty result
    // gives "", which the caller treats as not told.
    char target[PATH_MAX];
    const ssize_t got = ::readlink(path, target, sizeof target);
    return got > 0 ? std::string(target, static_cast<std::size_t>(got)) : std::string();
}

// The offset of this process's time namespace, or none when it cannot be told.
std::optional<std::int64_t> own_boot_clock_offset_ns() {
    struct stat st {};
    // With no time-namespace link, a readable /proc/self/ns still tells the offset is 0.
    if (::lstat(kTimeNamespace, &st) != 0) {
        // Without time namespaces the kernel moves no clock; without /proc nothing can be told.
        if (::lstat(kOwnNamespaces, &st) == 0) return 0;
        VK_LOG(DebugLog, "The time namespace cannot be told: {} cannot be examined: {}", OwnText(kOwnNamespaces),
               SystemError{errno});
        return std::nullopt;
    }
    // The offsets shown are those of the namespace of the process's children.
    const std::string own = link_target(kTimeNamespace);
    // Different links mean the children live in another namespace, so the offsets file does not
    // describe this process.
    if (own.empty() || own != link_target(kChildrensTimeNamespace)) {
        VK_LOG(DebugLog, "The time namespace cannot be told: its children's is another one");
        return std::nullopt;
    }
    std::string text;
    int error = 0;
    if (read_file_bounded(kOffsetsPath, text, error, kMaxOffsetsBytes, LastLink::Followed) != BoundedRead::Ok) {
        VK_LOG(DebugLog, "The time namespace cannot be told: {} cannot be read: {}", OwnText(kOffsetsPath), SystemError{error});
        return std::nullopt;
    }
    const std::optional<std::int64_t> offset = boot_clock_offset_ns(text);
    if (!offset) VK_LOG(DebugLog, "The time namespace cannot be told: {} names no boot clock", OwnText(kOffsetsPath));
    return offset;
}

std::optional<std::uint64_t> later(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
    // A clock that one side lacks is taken from the other; none only when both lack it.
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

std::optional<std::uint64_t> plus(const std::optional<std::uint64_t>& moment, std::uint64_t seconds) {
    if (!moment) return std::nullopt;
    // Saturates: a moment 5 below the uint64 maximum plus 10 seconds gives the maximum rather than
    // wrapping.
    return *moment + std::min(seconds, std::numeric_limits<std::uint64_t>::max() - *moment);
}

}  // namespace

std::optional<std::int64_t> boot_clock_offset_ns(std::string_view offsets) {
    // Lines look like "boottime 3600 250"; any line without exactly a name and two numbers is
    // skipped.
    std::istringstream lines{std::string(offsets)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string clock;
        long long seconds = 0;
        long long nanoseconds = 0;
        std::string rest;
        if (!(fields >> clock >> seconds >> nanoseconds) || (fields >> rest)) continue;
        if (clock != kBootClockName && clock != kBootClockId) continue;
        // A boot clock line with nanoseconds outside 0 to 999999999 is malformed and gives none,
        // not the next line.
        if (nanoseconds < 0 || nanoseconds >= kNanosecondsPerSecond) return std::nullopt;
        // The kernel keeps offsets within half its time range; a larger one is not its.
        constexpr long long kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerSecond / 2;
        // The bound is 9223372036 / 2 = 4611686018 seconds, so the multiplication below cannot
        // overflow int64.
        if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
        // For example, "boottime -86400 500" gives -86399999999500.
        return seconds * kNanosecondsPerSecond + nanoseconds;
    }
    return std::nullopt;
}

std::uint64_t seconds_less_offset(std::int64_t seconds, std::int64_t nanoseconds, std::int64_t offset_ns) {
    // Division and remainder truncate toward zero, so the fractional part is borrowed or carried
    // below: 100 s 200000000 ns less an offset of 50700000000 ns gives 50 and part -500000000,
    // hence 49.
    std::int64_t whole = seconds - offset_ns / kNanosecondsPerSecond;
    std::int64_t part = nanoseconds - offset_ns % kNanosecondsPerSecond;
    if (part < 0) whole -= 1;
    // With a negative offset the part may reach a whole second: 100 s 800000000 ns less -500000000
    // ns gives part 1300000000, hence 101.
    if (part >= kNanosecondsPerSecond) whole += 1;
    // An offset larger than the reading clamps to 0 rather than going negative.
    return whole > 0 ? static_cast<std::uint64_t>(whole) : 0;
}

std::optional<std::uint64_t> wall_clock_seconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        VK_LOG(DebugLog, "The wall clock cannot be read: {}", SystemError{errno});
        return std::nullopt;
    }
    return now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
}

// Each clock is read on its own, so failing to tell one still leaves the other.
SharedTime shared_time_now() { return {shared_boot_seconds(), wall_clock_seconds()}; }

SharedTime shared_time_after(const SharedTime& moment, std::uint64_t seconds) {
    return {plus(moment.host_boot, seconds), plus(moment.wall, seconds)};
}

SharedTime later_of(const SharedTime& a, const SharedTime& b) {
    return {later(a.host_boot, b.host_boot), later(a.wall, b.wall)};
}

std::optional<bool> shared_time_reached(const SharedTime& now, const SharedTime& deadline) {
    if (now.host_boot && deadline.host_boot) return *now.host_boot >= *deadline.host_boot;
    if (now.wall && deadline.wall) return *now.wall >= *deadline.wall;
    return std::nullopt;
}

std::optional<std::uint64_t> shared_boot_seconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        VK_LOG(DebugLog, "The boot clock cannot be read: {}", SystemError{errno});
        return std::nullopt;
    }
    // The offset is read from /proc on every call; when it cannot be told, the boot reading is
    // dropped rather than given unadjusted.
    const std::optional<std::int64_t> offset = own_boot_clock_offset_ns();
    if (!offset) return std::nullopt;
    return seconds_less_offset(now.tv_sec, now.tv_nsec, *offset);
}

}  // namespace vk
