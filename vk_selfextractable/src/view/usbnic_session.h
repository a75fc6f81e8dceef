// The USB network link session: a package whose config.xml names "USB_NIC" gets the host's
// USB network link to the BMC enabled for the run; the link is disabled again at the end
// when this run enabled it.
#pragma once

#include <cstdint>

namespace vk {

// What a session must undo.
struct UsbNicStateGuard {
    std::uint32_t initial_status = 2;  // usbnic_status before the run: 0 disabled, 1 enabled, 2 unknown
    bool changed = false;              // this run may have switched the link on and not off again

    UsbNicStateGuard(std::uint32_t status, bool enabled_by_run) : initial_status(status), changed(enabled_by_run) {}
    UsbNicStateGuard(UsbNicStateGuard&& other) noexcept;
    UsbNicStateGuard& operator=(UsbNicStateGuard&&) = delete;
    UsbNicStateGuard(const UsbNicStateGuard&) = delete;
    UsbNicStateGuard& operator=(const UsbNicStateGuard&) = delete;
    ~UsbNicStateGuard();  // restores as well

    // Disables the link when this run enabled it.
    static void restore(UsbNicStateGuard& guard);

private:
    bool moved_from_ = false;
};

// True when config.xml of the working folder exists and names "USB_NIC" (any letter case).
bool checkRedfishModuleExists();

// Just before the inventory of an update flow; a second call in the same run switches nothing.
void begin_usbnic_session();

// In the dispatcher after the command ran.
void end_usbnic_session();

}  // namespace vk
