// Sleeps and waits: every sleep of the program, and every select or poll that includes a fake
// device, lasts the asked duration times the time scale; the record keeps the asked duration.
#include <errno.h>
#include <poll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

#include "shim_core.h"

using vk::ipmi_shim::real;
using vk::ipmi_shim::record;

namespace {

constexpr double kNanosPerMilli = 1e6;

double milliseconds_of(const struct timespec& span) {
    return static_cast<double>(span.tv_sec) * 1e3 + static_cast<double>(span.tv_nsec) / kNanosPerMilli;
}

// Rounds to the nearest nanosecond and clamps negatives to zero; e.g. 1.0000005 ms gives 1000001
// ns, that is {0, 1000001}.
struct timespec timespec_of(double milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const auto nanos = static_cast<std::int64_t>(std::llround(milliseconds * kNanosPerMilli));
    struct timespec span {};
    span.tv_sec = static_cast<time_t>(nanos / 1000000000);
    span.tv_nsec = static_cast<long>(nanos % 1000000000);
    return span;
}

// Sleeps the scaled share of `asked`; on an interruption `remaining` gets the unscaled rest.
int scaled_sleep(clockid_t clock, const struct timespec& asked, struct timespec* remaining) {
    const double milliseconds = milliseconds_of(asked);
    record("sleep %s", vk::ipmi_shim::milliseconds_text(milliseconds).c_str());
    const double scale = vk::ipmi_shim::time_scale();
    // At a time scale of 0.1, an asked 2500 ms sleep really lasts 250 ms, while the record above
    // still says 2500.
    const struct timespec shortened = timespec_of(milliseconds * scale);
    struct timespec left {};
    // A relative sleep on the real clock_nanosleep, which returns an error number instead of
    // setting errno; each caller turns that number into its own convention.
    const int result = real().clock_nanosleep(clock, 0, &shortened, &left);
    // The rest is divided by the scale back into the program's time: 100 ms left of the real 250
    // ms at scale 0.1 reports 1000 ms. At scale 0 it reports zero.
    if (result == EINTR && remaining != nullptr) {
        *remaining = scale > 0 ? timespec_of(milliseconds_of(left) / scale) : timespec_of(0);
    }
    return result;
}

// Lowest descriptor below both `count` and FD_SETSIZE that is listed in any of the three sets and
// is a fake device, or -1.
int first_device(int count, const fd_set* read, const fd_set* write, const fd_set* except) {
    for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd) {
        const bool listed = (read != nullptr && FD_ISSET(fd, read)) || (write != nullptr && FD_ISSET(fd, write)) ||
                            (except != nullptr && FD_ISSET(fd, except));
        if (listed && vk::ipmi_shim::is_device(fd)) return fd;
    }
    return -1;
}

// First entry, in array order, whose descriptor is a fake device, or -1.
int first_device(const struct pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i) {
        if (vk::ipmi_shim::is_device(fds[i].fd)) return fds[i].fd;
    }
    return -1;
}

void record_wait(int fd, double milliseconds) {
    record("wait %d %s", fd, vk::ipmi_shim::milliseconds_text(milliseconds).c_str());
}

}  // namespace

extern "C" {

int nanosleep(const struct timespec* asked, struct timespec* remaining) {
    // A null span goes to the real call, so that call answers it as it would unshimmed.
    if (asked == nullptr) return real().nanosleep(asked, remaining);
    const int result = scaled_sleep(CLOCK_REALTIME, *asked, remaining);
    if (result == 0) return 0;
    errno = result;
    return -1;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* asked, struct timespec* remaining) {
    // A sleep until a point in time is not a fixed wait; it runs as asked.
    if (asked == nullptr || (flags & TIMER_ABSTIME) != 0) return real().clock_nanosleep(clock, flags, asked, remaining);
    // Returns the error number itself, as clock_nanosleep does.
    return scaled_sleep(clock, *asked, remaining);
}

int usleep(useconds_t microseconds) {
    // Microseconds become milliseconds: 1500 µs gives 1.5 ms. No rest is asked for.
    const struct timespec asked = timespec_of(static_cast<double>(microseconds) / 1e3);
    const int result = scaled_sleep(CLOCK_REALTIME, asked, nullptr);
    if (result == 0) return 0;
    errno = result;
    return -1;
}

unsigned sleep(unsigned seconds) {
    const struct timespec asked { static_cast<time_t>(seconds), 0 };
    struct timespec remaining {};
    if (scaled_sleep(CLOCK_REALTIME, asked, &remaining) == EINTR) {
        // Unslept seconds are rounded up: 1.2 s left gives 2.
        return static_cast<unsigned>(remaining.tv_sec + (remaining.tv_nsec > 0 ? 1 : 0));
    }
    return 0;
}

int select(int count, fd_set* read, fd_set* write, fd_set* except, struct timeval* timeout) {
    // A null timeout waits with no limit, so there is nothing to scale.
    const int device = timeout == nullptr ? -1 : first_device(count, read, write, except);
    if (device < 0) return real().select(count, read, write, except, timeout);
    const double milliseconds =
        static_cast<double>(timeout->tv_sec) * 1e3 + static_cast<double>(timeout->tv_usec) / 1e3;
    record_wait(device, milliseconds);
    const double scale = vk::ipmi_shim::time_scale();
    const struct timespec shortened = timespec_of(milliseconds * scale);
    // Microseconds of the scaled wait; nanoseconds below one microsecond are dropped.
    struct timeval scaled {
        shortened.tv_sec, shortened.tv_nsec / 1000
    };
    // The real select may write the time it did not wait into `scaled`; that rest is divided by
    // the scale and written to the caller's timeout.
    const int result = real().select(count, read, write, except, &scaled);
    const int saved_errno = errno;
    const struct timespec left = timespec_of(
        scale > 0 ? (static_cast<double>(scaled.tv_sec) * 1e3 + static_cast<double>(scaled.tv_usec) / 1e3) / scale : 0);
    timeout->tv_sec = left.tv_sec;
    timeout->tv_usec = left.tv_nsec / 1000;
    // Restored so the caller sees select's own errno, not one left by the conversion after it.
    errno = saved_errno;
    return result;
}

int pselect(int count, fd_set* read, fd_set* write, fd_set* except, const struct timespec* timeout,
            const sigset_t* mask) {
    const int device = timeout == nullptr ? -1 : first_device(count, read, write, except);
    if (device < 0) return real().pselect(count, read, write, except, timeout, mask);
    record_wait(device, milliseconds_of(*timeout));
    const struct timespec scaled = timespec_of(milliseconds_of(*timeout) * vk::ipmi_shim::time_scale());
    // The caller's timeout is const and keeps its value.
    return real().pselect(count, read, write, except, &scaled, mask);
}

// The C library declares poll's array write-only, though poll reads it; so do we.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
    // A zero timeout returns at once and a negative one waits with no limit; both run unscaled.
    const int device = timeout_ms <= 0 ? -1 : first_device(fds, count);
    if (device < 0) return real().poll(fds, count, timeout_ms);
    record_wait(device, timeout_ms);
    // Rounded up so a positive product never becomes a poll that returns at once: 5 ms at scale
    // 0.1 gives 0.5, then 1.
    const double scaled = std::ceil(timeout_ms * vk::ipmi_shim::time_scale());
    return real().poll(fds, count, static_cast<int>(scaled));
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    // A null timeout waits with no limit and runs unscaled.
    const int device = timeout == nullptr ? -1 : first_device(fds, count);
    if (device < 0) return real().ppoll(fds, count, timeout, mask);
    record_wait(device, milliseconds_of(*timeout));
    const struct timespec scaled = timespec_of(milliseconds_of(*timeout) * vk::ipmi_shim::time_scale());
    return real().ppoll(fds, count, &scaled, mask);
}
#pragma GCC diagnostic pop

}  // extern "C"
