// Input: the text of smbios_inv.xml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vk_context_evaluator/smbios_inventory.h"

// Passes the fuzzer's bytes as smbios_inv.xml text to the SMBIOS reader; a successful read is also
// rendered in the single-line diagnostic form, then discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = vk::read_smbios_inventory_xml_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result) (void)vk::debug_string(result.value());
    return 0;
}
