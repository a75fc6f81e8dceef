// Input: the bytes of KEVConfig.xml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"

// Feeds arbitrary bytes to the reader and, on success, formats the result so that every
// write_value overload is exercised; it always returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = vk::read_kevconfig_xml_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result) (void)vk::debug_string(result.value());
    return 0;
}
