// The facade of the in-band IPMI library. Every calling thread gets its own session (one open
// IPMI device and one timing record) from the process-wide session handler.
#pragma once

#include <cstdint>

#include "rvk_utility/rvk_string.h"
#include "vk_rvkipmi/IPMIRequestBlock.h"

class RVKIPMIInterfaceImpl {
public:
    RVKIPMIInterfaceImpl() = default;
    RVKIPMIInterfaceImpl(const RVKIPMIInterfaceImpl&) = delete;
    RVKIPMIInterfaceImpl& operator=(const RVKIPMIInterfaceImpl&) = delete;
    // Destroys every session of the process and closes the library's log.
    virtual ~RVKIPMIInterfaceImpl();

    // Checks the driver modules and opens the calling thread's device. A given timing record
    // becomes the default of sessions created later. 0, 1 (modules could not be loaded) or 257
    // (no device). A failed start is remembered: later starts fail at once with its status.
    std::int32_t Initialize(const IPMITimingSettings* timing);
    // As above, after naming the timing file of the process.
    std::int32_t Initialize(const RVKString& config_file);
    // Sends the block's command on the calling thread's session: 0 (completion code in the
    // block), 257 or 320.
    std::int32_t IPMIRequest(IPMIRequestBlock* block);
    // Releases the calling thread's session; 1.
    std::int32_t Release();
};
