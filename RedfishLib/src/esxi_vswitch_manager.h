// ESXi: the host daemon that maps the BMC's address to the hypervisor's network (request and
// completion files), and the virtual-switch commands the library offers for the same job.
#pragma once

#include <string>

// Files of the daemon exchange.
extern const char ESXI_USBNIC_REQUEST_FILE[];
extern const char ESXI_USBNIC_COMPLETION_FILE[];

class QRNESXiVirtualSwitchManager {
public:
    explicit QRNESXiVirtualSwitchManager(std::string bmcAddress) : bmcAddress_(std::move(bmcAddress)) {}

    // Writes the request, waits for the daemon's completion file (every 5 s, at most 300 s)
    // and answers whether its status is 0.
    bool RequestHostNetworkMapping();
    bool AddStaticIPToVSwitch();
    bool SetupUsbnicEnvironment();
    bool ValidateVSwitch();

    bool RemoveVSwitch();
    bool CreateVSwitch();
    bool AddVSwitchPolicies();
    bool WaitForUsbnicIPMapping();

private:
    std::string bmcAddress_;
};

// The daemon's status: the first word, of which at most two characters count; false when
// there is none or it is not a decimal number.
bool ParseDaemonStatus(const std::string& text, int& status);
// Runs a fixed command through the shell, appending its output; true on exit status 0.
bool RunCommand(const std::string& command, std::string& output);
