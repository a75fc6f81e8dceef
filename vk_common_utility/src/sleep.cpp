/*
 * Sleeps for the given milliseconds unless a hook set by set_sleep_hook takes the call. Each
 * interrupted nanosleep resumes with the time left, and the sleep ends early once end_signal
 * reports nonzero.
 */
#include "vk_common_utility/sleep.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "vk_common_utility/end_signal.h"

namespace vk {
namespace {
std::atomic<SleepHook> g_sleep_hook{nullptr};
}

void sleep_ms(std::uint64_t milliseconds) {
    if (SleepHook hook = g_sleep_hook.load()) {
        hook(milliseconds);
        return;
    }
    WakeableSleep wakeable;
    if (end_signal() != 0) return;
    // 1500 ms becomes 1 second and 500000000 nanoseconds.
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR && end_signal() == 0) {
        request = remaining;
    }
}

void set_sleep_hook(SleepHook hook) { g_sleep_hook.store(hook); }

}  // namespace vk
