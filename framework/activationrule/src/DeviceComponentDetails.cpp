/*
 * Formats device records as one-line text for logs: PCI devices give each identifier set, other
 * devices their component id, and every device ends with its component type and version; the list
 * form puts each device on its own line.
 */
#include "activationrule/DeviceComponentDetails.h"

std::string GetDeviceDetailsText(const DeviceComponentDetails& device) {
    std::string text;
    if (device.isPci) {
        text = "PCI Device Details: ";
        for (const PCIInfoDetails& pci : device.pciInfo) {
            text += "VendorID: " + pci.vendorId + ", SubVendorID: " + pci.subVendorId + ", DeviceID: " + pci.deviceId +
                    ", SubDeviceID: " + pci.subDeviceId + "; ";
        }
    } else {
        text = "Non-PCI Device Details: ComponentID: " + device.componentId;
    }
    text += ", ComponentType: " + device.componentType + ", Version: " + device.version;
    return text;
}

std::string GetDeviceListDetails(const DeviceList& devices) {
    std::string text;
    for (const DeviceComponentDetails& device : devices) {
        text += GetDeviceDetailsText(device) + "\n";
    }
    return text;
}
