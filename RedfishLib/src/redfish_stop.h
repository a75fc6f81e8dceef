// A signal that ends the run stops the library's transfers and their retries.
#pragma once

#include "RedfishLib/redfish_log.h"
#include "vk_common_utility/signals/end_signal.h"

// True when a signal ends the run and the calling thread is on its way forward (not in a
// clean-up that keeps its pace): no further attempt or retry is made. Logs where it stopped.
inline bool RedfishStopRequested(const char* where) {
    if (!vk::forward_work_stops()) return false;
    RF_LOG("%s: stopped, the run is ending by signal %d", where, vk::end_signal());
    return true;
}
