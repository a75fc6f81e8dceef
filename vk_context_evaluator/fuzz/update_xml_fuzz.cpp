// Input: the bytes of an execution-result document (UTF-8 or UTF-16).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "vk_context_evaluator/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader prints malformed-document errors on standard output; keep the run quiet.
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    auto result = vk::read_update_xml_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result) (void)vk::debug_string(result.value());
    return 0;
}
