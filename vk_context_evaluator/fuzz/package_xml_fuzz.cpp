// Input: the bytes of a package.xml file (UTF-16 with its byte-order rule).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vk_context_evaluator/context_evaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = vk::read_package_xml_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result) (void)vk::debug_string(result.value());
    return 0;
}
