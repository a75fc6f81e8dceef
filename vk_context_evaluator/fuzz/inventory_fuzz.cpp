// Input: the text of an inventory document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vk_context_evaluator/inventory.h"

// Hands the fuzzer's bytes unchanged to the inventory text reader; when a record results, it is
// also formatted in the multi-line diagnostic layout and the text discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = vk::read_inventory_xml_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result) (void)vk::debug_string(result.value(), vk::DebugLayout::MultiLine);
    return 0;
}
