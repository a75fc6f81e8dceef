#include "extra_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace vk::detail {
namespace {

struct ReadField {
    std::uint16_t kind;
    const char* name;
};

// The kinds that readers of the archive read (the archive library, unzip, python's zipfile and
// 7-Zip, each some of them), as they are named to the user. No reader reads any other kind: two
// fields of such a kind are read alike, as none at all (kind 0x0000 among them, which is what
// zipalign's padding of zero bytes reads as).
constexpr ReadField kReadFields[] = {
    {0x0001, "Zip64"},
    {0x000a, "NTFS times"},
    {0x000d, "PKWARE Unix"},
    {0x0017, "strong encryption"},
    {0x4453, "NT security descriptor"},
    {0x5455, "extended time stamp"},
    {0x5855, "Info-ZIP Unix"},
    {0x6375, "Unicode Comment"},
    {0x6c78, "xl"},
    {0x7075, "Unicode Path"},
    {0x756e, "ASi Unix"},
    {0x7855, "Info-ZIP Unix owner"},
    {0x7875, "Unix owner"},
    {0x9901, "AES encryption"},
    {0xd935, "Android alignment"},
};

const ReadField* read_field(std::uint16_t kind) {
    const auto* found = std::find_if(std::begin(kReadFields), std::end(kReadFields),
                                     [kind](const ReadField& field) { return field.kind == kind; });
    return found != std::end(kReadFields) ? found : nullptr;
}

}  // namespace

std::optional<std::uint16_t> repeated_extra_field(const unsigned char* extra, std::size_t size) {
    // Sorted, kinds that repeat stand side by side (a block holds at most 16383 fields).
    std::vector<std::uint16_t> kinds;
    for_each_extra_field(extra, size, [&kinds](const ExtraField& field) {
        if (read_field(field.kind) != nullptr) kinds.push_back(field.kind);
        return true;
    });
    std::sort(kinds.begin(), kinds.end());
    const auto repeated = std::adjacent_find(kinds.begin(), kinds.end());
    if (repeated == kinds.end()) return std::nullopt;
    return *repeated;
}

std::string extra_field_text(std::uint16_t kind) {
    const ReadField* known = read_field(kind);
    return known != nullptr ? fmt::format("0x{:04x} ({})", kind, known->name) : fmt::format("0x{:04x}", kind);
}

}  // namespace vk::detail
