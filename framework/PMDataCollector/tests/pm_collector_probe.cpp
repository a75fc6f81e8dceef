// Drives the PM data collector in the sandbox: "flags N" calls get_pm_allow_flags N times and
// prints each result with the collector's reason; "os" prints the detected system type.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PMDataCollector/pm_data_collector.h"
#include "PMDataCollector/usb_device.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "os") == 0) {
        pmdc::USBDevice device;
        device.Start();
        std::printf("os %d usable %d\n", device.OsType(), device.IsUsable() ? 1 : 0);
        return 0;
    }
    const int calls = argc >= 3 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 1;
    for (int i = 0; i < calls; ++i) {
        const int flags = get_pm_allow_flags();
        std::printf("flags 0x%02x (%s)\n", flags, PMLastCollectionOutcome());
        std::fflush(stdout);
    }
    // Standard error is the caller's again once the collection is over.
    std::fputs("stderr is back\n", stderr);
    return 0;
}
