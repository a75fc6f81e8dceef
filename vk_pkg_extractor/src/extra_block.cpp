#include "extra_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace vk::detail {
namespace {

struct KnownField {
    std::uint16_t kind;
    const char* name;
};

// The kinds that the package reads or that common writers add.
constexpr KnownField kKnownFields[] = {
    {0x0001, "Zip64"},
    {0x000a, "NTFS times"},
    {0x5455, "extended time stamp"},
    {0x6c78, "xl"},
    {0x7075, "Unicode Path"},
    {0x7875, "Unix owner"},
};

}  // namespace

std::optional<std::uint16_t> repeated_extra_field(const unsigned char* extra, std::size_t size) {
    // Sorted, kinds that repeat stand side by side (a block holds at most 16383 fields).
    std::vector<std::uint16_t> kinds;
    for_each_extra_field(extra, size, [&kinds](const ExtraField& field) {
        kinds.push_back(field.kind);
        return true;
    });
    std::sort(kinds.begin(), kinds.end());
    const auto repeated = std::adjacent_find(kinds.begin(), kinds.end());
    if (repeated == kinds.end()) return std::nullopt;
    return *repeated;
}

std::string extra_field_text(std::uint16_t kind) {
    const auto* known = std::find_if(std::begin(kKnownFields), std::end(kKnownFields),
                                     [kind](const KnownField& field) { return field.kind == kind; });
    return known != std::end(kKnownFields) ? fmt::format("0x{:04x} ({})", kind, known->name)
                                           : fmt::format("0x{:04x}", kind);
}

}  // namespace vk::detail
