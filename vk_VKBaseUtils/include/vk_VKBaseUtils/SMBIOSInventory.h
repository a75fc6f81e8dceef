// CSMBIOSInventory: reader of the machine's SMBIOS structure table (firmware files,
// physical memory or the ESXi device) with identity, classification and OEM-data queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a slot structure must match.
struct SMBIOSBusDeviceFunction {
    std::int32_t busNumber = 0;
    std::int32_t deviceFunctionNumber = 0;
    std::int32_t busOffset = 0;
    std::int32_t deviceFunctionOffset = 0;
};

// What to find in a slot structure and what comes back.
struct SMBIOSSlotData {
    std::int32_t structureType = 0;
    std::int32_t wordOffset = 0;
    std::int32_t stringOffset = 0;
    std::unique_ptr<char[]> outText;
    std::uint16_t outWord = 0;
};

class CSMBIOSInventory {
public:
    // Opens the base logger on BASEUTILS_LOG_FILE while DEBUG_SWITCH_FILE exists.
    CSMBIOSInventory();
    virtual ~CSMBIOSInventory();

    CSMBIOSInventory(const CSMBIOSInventory&) = delete;
    CSMBIOSInventory& operator=(const CSMBIOSInventory&) = delete;

    bool Init();
    bool FetchRawBIOSTable();
    bool FetchRawBIOSTableLinux();
    bool FetchRawBIOSTableLinuxFromDMI();
    int FreeRawBIOSTable();
    // Closes the process-wide base logger, whoever opened it.
    void Terminate();

    // Takes a copy of `size` bytes as the structure table, as the firmware-file source
    // would (tests and fuzzing feed tables through it). False when `size` exceeds 32 bits.
    bool LoadTableFromBuffer(const std::uint8_t* data, std::size_t size);
    bool HasTable() const { return table_ != nullptr; }
    std::uint32_t TableLength() const { return table_length_; }
    std::uint8_t CMOSEqFlag() const { return cmos_eq_flag_; }

    // Structure queries and system identity.
    bool getSMBIOSStruct(std::int32_t& length, const std::uint8_t*& structure, std::int32_t type,
                         std::int32_t instance);
    bool getDataFromTable(std::int32_t type, std::int32_t offset, std::int32_t length, std::unique_ptr<char[]>& out,
                          std::int32_t instance);
    std::uint32_t GetDeviceCountMatchingStructNumber(std::uint32_t type);
    std::string GetBiosVersion();
    std::string GetVendorName();
    std::string GetProductName();
    std::string GetManufacturerName();
    std::string GetSerialNumber();
    std::string GetOEMName();
    std::string GetSystemID();
    std::string GetSystemIdFromMemory();
    bool GetValueByOffset(std::uint64_t address, std::uint32_t length, std::uint8_t* out);

    // Platform classification and OEM data.
    bool GetEnclosureType(std::uint8_t& enclosure);
    bool IsVirtualMachine();
    std::string GetOSType();
    bool getOEMStringsFromTable(std::vector<std::string>& strings, std::int32_t instance);
    bool getNVMERAIDMode();
    bool findToken(std::uint32_t token);
    bool GetCMOSEqEFIVarData();
    bool GetDataWithMatchingBDF(const SMBIOSBusDeviceFunction& match, SMBIOSSlotData& slot);

protected:
    // Bit 31 of ECX of CPUID leaf 1. Tests replace it to stand in for a hypervisor.
    virtual bool HypervisorBitSet();

private:
    std::string ReadIdentityString(const char* name, std::int32_t type, std::int32_t offset, const char* failure);
    bool FetchFromPhysicalMemory(int fd);
    bool FetchFromEsxiDevice(int fd);
    // Calls `visit(entry_offset_in_structure, structure)` for every token entry of the
    // D4h structures until it returns true; false when none did.
    template <typename Visit>
    bool WalkTokens(Visit visit);

    std::uint8_t cmos_eq_flag_ = 0;
    const std::uint8_t* table_ = nullptr;
    std::uint32_t table_length_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::shared_ptr<const void> mapping_;  // the memory mapping that holds the table
};

// True exactly when `text` equals "Orvane System".
bool IsOrvaneSystem(const std::string& text);
// Copies `length` bytes of physical memory at `address` ("/dev/mem"); the value must not
// cross a page boundary. Unit tests and fuzz targets link a stand-in that reads nothing.
bool GetValueByOffset(std::uint64_t address, std::uint32_t length, std::uint8_t* out);
// Checks an entry point read from the firmware file.
bool ValidateEntryPointBuffer(const std::uint8_t* buffer, std::size_t size);
// Checks a 16-byte intermediate area ("_DMI_" and a zero byte sum).
bool ValidateIntermediateAnchor(const std::uint8_t* area);
// Reads a whole file.
bool ReadFileToBuffer(const std::string& path, std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& size);
bool ReadFileToBuffer(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t& size);
