// Input: two version texts separated by the first NUL byte (or the whole input against "").
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vk_action_invoker/version_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::string_view current = input.substr(0, split);
    std::string_view next = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    std::int8_t forward = vk::version_compare(current, next);
    std::int8_t backward = vk::version_compare(next, current);
    // Equal exactly for equal texts, whichever way round.
    if ((forward == vk::kVersionEqual) != (current == next) || (backward == vk::kVersionEqual) != (current == next)) {
        __builtin_trap();
    }
    return 0;
}
