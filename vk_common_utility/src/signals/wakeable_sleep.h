// Between sleep_ms and the end signal's handler: the sleeps that a recorded signal wakes.
#pragma once

#include <ctime>

namespace vk {

// Makes the calling thread's sleep wakeable by a recorded signal while one lives. A signal
// handled on this thread before the sleep's system call sets `request` to zero, so a signal
// between the last check and the call is not lost.
class WakeableSleep {
public:
    explicit WakeableSleep(timespec* request);
    ~WakeableSleep();
    WakeableSleep(const WakeableSleep&) = delete;
    WakeableSleep& operator=(const WakeableSleep&) = delete;

private:
    int slot_ = -1;
};

}  // namespace vk
