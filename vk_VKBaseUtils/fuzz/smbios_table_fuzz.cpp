// Any byte string as a structure table (and its first bytes as an entry point): every
// query must stay inside the bytes and end normally.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vk_VKBaseUtils/SMBIOSInventory.h"

namespace {

// Takes a query argument from the input's tail: index 0 is the last byte, index 1 the one before
// it, and so on, giving 0 to 255. An input no longer than the index gives 0, so with 10 bytes
// index 2 reads data[7] and index 12 gives 0.
std::int32_t small_number(const std::uint8_t* data, std::size_t size, std::size_t index) {
    return size > index ? static_cast<std::int32_t>(data[size - 1 - index]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // At most the first 36 bytes are handed over as an entry point, and the result is dropped,
    // since the run only checks that reading stays inside the bytes.
    ValidateEntryPointBuffer(data, size < 36 ? size : 36);

    CSMBIOSInventory inventory;
    // Every query below runs only on a buffer the inventory accepted; a rejected buffer ends the
    // run.
    if (!inventory.LoadTableFromBuffer(data, size)) return 0;
    inventory.GetBiosVersion();
    inventory.GetVendorName();
    inventory.GetProductName();
    inventory.GetManufacturerName();
    inventory.GetSerialNumber();
    inventory.GetOEMName();
    inventory.GetSystemID();
    inventory.GetOSType();
    inventory.GetDeviceCountMatchingStructNumber(static_cast<std::uint32_t>(small_number(data, size, 0)));

    std::vector<std::string> strings;
    inventory.getOEMStringsFromTable(strings, small_number(data, size, 1) % 3);
    inventory.getNVMERAIDMode();
    // The token joins two tail bytes, index 2 as the low byte and index 3 as the high one, so it
    // spans 0 to 65535.
    inventory.findToken(static_cast<std::uint32_t>(small_number(data, size, 2) | (small_number(data, size, 3) << 8)));
    inventory.GetCMOSEqEFIVarData();

    std::unique_ptr<char[]> block;
    inventory.getDataFromTable(208, small_number(data, size, 4), small_number(data, size, 5) % 8, block, 0);
    inventory.getDataFromTable(small_number(data, size, 6), small_number(data, size, 7), 0, block,
                               small_number(data, size, 8) % 3);
    std::int32_t length = 0;
    const std::uint8_t* structure = nullptr;
    if (inventory.getSMBIOSStruct(length, structure, small_number(data, size, 9), 0)) {
        // The read goes through a volatile so it is not dropped, which lets the sanitizer see
        // whether length bytes from structure lie in bounds.
        volatile std::uint8_t last = structure[length - 1];  // the whole formatted area is readable
        (void)last;
    }

    // The modulo keeps the last two fields below 32, while the first two keep the full 0 to 255.
    SMBIOSBusDeviceFunction match{small_number(data, size, 10), small_number(data, size, 11),
                                  small_number(data, size, 12) % 32, small_number(data, size, 13) % 32};
    SMBIOSSlotData slot;
    slot.structureType = small_number(data, size, 14);
    slot.wordOffset = small_number(data, size, 15) % 32;
    slot.stringOffset = small_number(data, size, 16) % 32;
    inventory.GetDataWithMatchingBDF(match, slot);
    return 0;
}
