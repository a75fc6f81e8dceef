// The one sleep of the front end: every fixed wait goes through it, so tests can shorten it.
#pragma once

#include <cstdint>

namespace vk {

// Sleeps for `milliseconds`; an interrupted pause is resumed for the rest of its time. Once a
// signal ended the run (end_signal.h) it returns at once, and a sleep under way ends early,
// unless the calling thread keeps its pace (PaceKept) or the end of the run has begun.
void sleep_ms(std::uint64_t milliseconds);

// Tests only: replaces the sleep (nullptr restores the real one).
using SleepHook = void (*)(std::uint64_t milliseconds);
void set_sleep_hook(SleepHook hook);

}  // namespace vk
