// The firmware components the BMC reports as installed, as device records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RedfishLib/redfish_connection.h"

// The four PCI ids of a device, built by GetPCIDeviceIds from QRNImplDeviceInfo's fields of the
// same names.
struct PCIDeviceIds {
    std::string DeviceID;
    std::string SubDeviceID;
    std::string VendorID;
    std::string SubVendorID;
};

// One firmware component found by the inventory; GetIdentificationKind tells how it is identified.
class IQRNDeviceInfo {
public:
    virtual ~IQRNDeviceInfo() = default;
    virtual std::string GetName() = 0;
    virtual std::string GetElementName() = 0;
    virtual std::string GetVersion() = 0;
    virtual std::string GetComponentID() = 0;
    virtual std::string GetComponentType() = 0;
    virtual std::int32_t GetIdentificationKind() = 0;
    virtual PCIDeviceIds GetPCIDeviceIds() = 0;
};

class QRNImplDeviceInfo : public IQRNDeviceInfo {
public:
    static constexpr std::int32_t kByDeviceId = 1;
    static constexpr std::int32_t kByComponentId = 2;

    std::string GetName() override { return Name; }
    std::string GetElementName() override { return ElementName; }
    std::string GetVersion() override { return Version; }
    std::string GetComponentID() override { return ComponentID; }
    std::string GetComponentType() override { return ComponentType; }
    std::int32_t GetIdentificationKind() override { return IdentificationKind; }
    // The brace list fills PCIDeviceIds in member order (DeviceID, SubDeviceID, VendorID,
    // SubVendorID), so reordering either the struct or this list silently swaps ids.
    PCIDeviceIds GetPCIDeviceIds() override { return {DeviceID, SubDeviceID, VendorID, SubVendorID}; }

    // Public so readers can fill a record directly; every getter returns a copy.
    std::string Name;
    std::string ElementName;
    std::string Version;
    std::string ComponentID;
    std::string ComponentType;
    // Starts at 0, which matches neither kByDeviceId nor kByComponentId until a reader sets it.
    std::int32_t IdentificationKind = 0;
    std::string DeviceID;
    std::string SubDeviceID;
    std::string VendorID;
    std::string SubVendorID;
};

class IQRNRedfishInventoryResult {
public:
    virtual ~IQRNRedfishInventoryResult() = default;
    virtual std::vector<IQRNDeviceInfo*> GetDeviceList() = 0;
};

// Owns its device records.
class QRNImplRedfishInventoryResult : public IQRNRedfishInventoryResult {
public:
    QRNImplRedfishInventoryResult() = default;
    ~QRNImplRedfishInventoryResult() override;
    // Copying is deleted because two copies would each own, and delete, the same raw device
    // pointers.
    QRNImplRedfishInventoryResult(const QRNImplRedfishInventoryResult&) = delete;
    QRNImplRedfishInventoryResult& operator=(const QRNImplRedfishInventoryResult&) = delete;
    // Returns a copy of the pointer list; the records stay owned by this result and dangle once it
    // is destroyed.
    std::vector<IQRNDeviceInfo*> GetDeviceList() override { return devices_; }
    // The result takes ownership of each pointer added, so the same record must not be added
    // twice.
    void Add(IQRNDeviceInfo* device) { devices_.push_back(device); }

private:
    std::vector<IQRNDeviceInfo*> devices_;
};

class IQRNRedfishSoftwareInventory {
public:
    virtual ~IQRNRedfishSoftwareInventory() = default;
    virtual std::uint32_t Inventory(IQRNRedfishInventoryResult** result) = 0;
    virtual std::uint32_t UnimplementedQuery() = 0;
};

// Component id -> component type; every inventory object adds "159" -> "BIOS".
extern std::map<std::string, std::string> COMPONENT_TYPE_MAP;

// A Havrik TierE-or-older inventory member; nullptr when it identifies nothing.
QRNImplDeviceInfo* CreateDeviceInfo(const std::string& memberText);

class QRNImplRedfishSoftwareInventory : public IQRNRedfishSoftwareInventory {
public:
    QRNImplRedfishSoftwareInventory(const RedfishConnectionInfo& connection, const std::string& inventoryURL);
    std::uint32_t Inventory(IQRNRedfishInventoryResult** result) override;
    std::uint32_t UnimplementedQuery() override;

    // getDeviceInventoryURLList gathers member URIs; ParseSoftwareInventory turns such a list into
    // device records.
    std::uint32_t getDeviceInventoryURLList(std::vector<std::string>& list);
    std::vector<QRNImplDeviceInfo*> ParseSoftwareInventory(const std::vector<std::string>& uriList);
    std::uint32_t GetDeviceInfoFromMember(const std::string& memberURI, QRNImplDeviceInfo** device);

private:
    std::uint32_t setBMCType();
    // Reads one member answer of a Havrik TierF-or-newer or controller member.
    QRNImplDeviceInfo* DeviceFromMember(const std::string& body);

    std::string inventoryURL_;
    RedfishConnectionInfo connection_;
    JobWaitStatusInfo* jobWaitStatusInfo_ = nullptr;
    // Starts at 1, the Havrik type in ApplyUpdateServiceBody's numbering, until setBMCType runs;
    // generation_ likewise starts at 0.
    std::uint32_t bmcType_ = 1;
    std::int32_t generation_ = 0;
};
