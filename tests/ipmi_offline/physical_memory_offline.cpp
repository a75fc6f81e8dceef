// Unit tests and fuzz targets run on the build host: the SMBIOS reader's look at physical
// memory (the system id of a machine whose table has no OEM revision structure) reads nothing
// there, as on a machine without "/dev/mem", instead of mapping the host's memory.
#include <cstdint>

#include "vk_VKBaseUtils/SMBIOSInventory.h"

bool GetValueByOffset(std::uint64_t, std::uint32_t, std::uint8_t*) { return false; }
