// Which device records belong to the package that was staged.
#include <algorithm>
#include <string>

#include "vk_common_utility/text/text.h"
#include "vk_redfish_update_orchestrator/orchestrator.h"

namespace vk {
namespace {

// All four ids are compared case-insensitively, so "10DE" matches "10de", and a match needs all
// four to agree.
bool same_pci(const DevicePciIds& ids, const PciInfo& info) {
    return ascii_lower(ids.device_id) == ascii_lower(info.device_id) &&
           ascii_lower(ids.subdevice_id) == ascii_lower(info.subdevice_id) &&
           ascii_lower(ids.vendor_id) == ascii_lower(info.vendor_id) &&
           ascii_lower(ids.subvendor_id) == ascii_lower(info.subvendor_id);
}

bool matches(const DeviceUpdateRecord& record, const SupportedDevice& device) {
    // When both sides have a component id, it decides on its own and the PCI ids are not
    // consulted. The device's number is printed in decimal, so component_id 1234 matches only the
    // record text "1234". A device component_id of 0 counts as unset.
    if (!record.component_id.empty() && device.component_id != 0) {
        return record.component_id == std::to_string(device.component_id);
    }
    // A record with no component-id match path and no PCI ids matches no device.
    if (!record.pci) return false;
    return std::any_of(device.pci_info.begin(), device.pci_info.end(),
                       [&](const PciInfo& info) { return same_pci(*record.pci, info); });
}

}  // namespace

void keep_records_of_package(std::vector<DeviceUpdateRecord>& records, const std::vector<SupportedDevice>& devices) {
    std::vector<DeviceUpdateRecord> kept;
    for (const DeviceUpdateRecord& record : records) {
        if (std::any_of(devices.begin(), devices.end(),
                        [&](const SupportedDevice& device) { return matches(record, device); })) {
            kept.push_back(record);
        }
    }
    // If no record matches any device, the list is left unchanged rather than emptied.
    if (!kept.empty()) records = std::move(kept);
}

}  // namespace vk
