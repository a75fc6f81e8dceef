#include "central_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "little_endian.h"
#include "vk_common_utility/text.h"

namespace vk::detail {
namespace {

constexpr off_t kCentralHeaderSize = 46;
constexpr std::uint32_t kCentralSignature = 0x02014b50;

// Reads `size` bytes at file offset `at`, which must lie before `end`; false when they are not
// all there.
bool fetch(const FileWindow& window, off_t at, std::size_t size, off_t end, unsigned char* out) {
    if (at < 0 || at + static_cast<off_t>(size) > end) return false;
    return read_at(window.descriptor, out, size, at) == static_cast<ssize_t>(size);
}

}  // namespace

std::string first_name_with_nul(const FileWindow& window) {
    const off_t end = window.directory_end;
    std::array<unsigned char, kCentralHeaderSize> header{};
    std::vector<unsigned char> name;
    for (off_t at = window.directory_start;
         fetch(window, at, header.size(), end, header.data()) && le32(header.data()) == kCentralSignature;) {
        name.resize(le16(header.data() + 28));
        if (!fetch(window, at + kCentralHeaderSize, name.size(), end, name.data())) return {};
        if (std::find(name.begin(), name.end(), '\0') != name.end()) {
            return escape_control_bytes(std::string(name.begin(), name.end()));
        }
        at +=
            kCentralHeaderSize + static_cast<off_t>(name.size() + le16(header.data() + 30) + le16(header.data() + 32));
    }
    return {};
}

}  // namespace vk::detail
