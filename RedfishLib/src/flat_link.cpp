// Link-control entries: switch the BMC's USB network link on for a run and restore it after.
// The IPMI helper is looked up on every call (the library's Finalize may have released it);
// what this unit switched on is kept in its own flag.
#include <memory>
#include <mutex>

#include "RedfishLib/redfish_flat.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "flat_link_off.h"
#include "usbnic_linux.h"

namespace {
constexpr std::uint8_t kStateUnknown = 2;

std::mutex g_link_mutex;
bool g_enabled_by_me = false;

// A USB NIC object on the current helper, or none.
std::unique_ptr<IQRNUsbnicInterface> LinkObject() {
    try {
        if (!QRNUsbnicIPMIHelper::Initialize()) return nullptr;
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        if (helper == nullptr) return nullptr;
        return std::unique_ptr<IQRNUsbnicInterface>(NewUsbnicInterface(*helper));
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

extern "C" uint8_t usbnic_status(void) {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    try {
        std::unique_ptr<IQRNUsbnicInterface> usbnic = LinkObject();
        if (!usbnic) return kStateUnknown;
        std::uint8_t enabled = 0;
        if (usbnic->GetUsbnicStatus(&enabled) != 0) return kStateUnknown;
        return enabled;
    } catch (...) {
        return kStateUnknown;
    }
}

extern "C" int32_t usbnic_enable(void) {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    try {
        std::unique_ptr<IQRNUsbnicInterface> usbnic = LinkObject();
        if (!usbnic) return static_cast<int32_t>(redfish::kGeneralFailure);
        bool switchedOn = false;
        const std::uint32_t result = EnableUsbnicLinuxFor(*usbnic, switchedOn);
        if (switchedOn) g_enabled_by_me = true;
        return static_cast<int32_t>(result);
    } catch (...) {
        return static_cast<int32_t>(redfish::kGeneralFailure);
    }
}

namespace {
// Switches off the link that usbnic_enable switched on; the caller holds the link mutex.
int32_t DisableLinkControlLink() {
    try {
        std::unique_ptr<IQRNUsbnicInterface> usbnic = LinkObject();
        if (!usbnic) return static_cast<int32_t>(redfish::kGeneralFailure);
        if (!g_enabled_by_me) return 0;
        const std::uint32_t result = usbnic->ForceDisableUsbnicInterface();
        if (result != 0) return static_cast<int32_t>(redfish::kUsbnicIpmiFailed);
        g_enabled_by_me = false;
        return 0;
    } catch (...) {
        return static_cast<int32_t>(redfish::kGeneralFailure);
    }
}
}  // namespace

extern "C" int32_t usbnic_disable(void) {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    return DisableLinkControlLink();
}

extern "C" int32_t usbnic_switch_off_if_switched_on(void) {
    const int32_t staging = SwitchOffStagingLink();
    int32_t linkControl = 0;
    try {
        std::lock_guard<std::mutex> lock(g_link_mutex);
        if (g_enabled_by_me) linkControl = DisableLinkControlLink();
    } catch (...) {
        linkControl = static_cast<int32_t>(redfish::kGeneralFailure);
    }
    return staging != 0 ? staging : linkControl;
}
