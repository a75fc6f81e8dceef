// Devices of validation.xml as the activation rules read them, and their log texts.
#pragma once

#include <string>
#include <vector>

// One set of PCI identifiers, texts as written in the document.
struct PCIInfoDetails {
    std::string vendorId;
    std::string subVendorId;
    std::string deviceId;
    std::string subDeviceId;
    std::string enumValue;  // carried along, never compared or printed
};

// One device of validation.xml, or the component that a rule leaf describes.
struct DeviceComponentDetails {
    std::string componentId;  // non-PCI devices only
    std::string componentType;
    std::string version;         // installed version (or the rule's version)
    std::string packageVersion;  // version the package brings; may be empty
    std::vector<PCIInfoDetails> pciInfo;
    bool isPci = false;
};

// The devices of validation.xml in document order.
using DeviceList = std::vector<DeviceComponentDetails>;

// "PCI Device Details: ..." or "Non-PCI Device Details: ..." followed by type and version.
std::string GetDeviceDetailsText(const DeviceComponentDetails& device);
// The text of every device, each followed by a newline.
std::string GetDeviceListDetails(const DeviceList& devices);
