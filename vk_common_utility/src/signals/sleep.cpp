#include "vk_common_utility/signals/sleep.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "signals/wakeable_sleep.h"
#include "vk_common_utility/signals/end_signal.h"

namespace vk {
namespace {
std::atomic<SleepHook> g_sleep_hook{nullptr};
}

void sleep_ms(std::uint64_t milliseconds) {
    if (SleepHook hook = g_sleep_hook.load()) {
        hook(milliseconds);
        return;
    }
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    timespec remaining{};
    if (keeps_pace()) {
        while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
        return;
    }
    WakeableSleep wakeable(&request);
    // Checked after every change of the request: a signal handled after the check sets it to
    // zero (WakeableSleep), or interrupts the sleep under way.
    while (!forward_work_stops()) {
        if (::nanosleep(&request, &remaining) == 0 || errno != EINTR) return;
        request = remaining;
    }
}

void set_sleep_hook(SleepHook hook) { g_sleep_hook.store(hook); }

}  // namespace vk
