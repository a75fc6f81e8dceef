#include "central_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vk_common_utility/text.h"

namespace vk::detail {
namespace {

constexpr off_t kEndSize = 22;
constexpr off_t kMaxEndSearch = kEndSize + 0xFFFF;
constexpr off_t kLocatorSize = 20;
constexpr off_t kEnd64FixedSize = 56;
constexpr off_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

// Little-endian field of `width` bytes at `at`.
std::uint64_t field(const unsigned char* bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) value = value << 8 | bytes[at + i - 1];
    return value;
}

// Reads `size` bytes at window offset `at`; false when they are not all there.
bool fetch(const FileWindow& window, off_t at, std::size_t size, unsigned char* out) {
    if (at < 0 || at + static_cast<off_t>(size) > window.end - window.start) return false;
    return read_at(window.descriptor, out, size, window.start + at) == static_cast<ssize_t>(size);
}

// Window offset of the end record, searched backwards; -1 when absent.
off_t find_end(const FileWindow& window) {
    const off_t size = window.end - window.start;
    if (size < kEndSize) return -1;
    const off_t from = std::max<off_t>(0, size - kMaxEndSearch);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
    if (!fetch(window, from, tail.size(), tail.data())) return -1;
    for (off_t at = size - kEndSize; at >= from; --at) {
        const std::size_t i = static_cast<std::size_t>(at - from);
        if (field(tail.data(), i, 4) == kEndSignature && i + kEndSize + field(tail.data(), i + 20, 2) <= tail.size()) {
            return at;
        }
    }
    return -1;
}

// Start and end (window offsets) of the central directory: it lies right in front of the end
// record, or of the Zip64 end record when the end record defers to it. No recorded offset is
// used, so it does not matter where the offsets count from.
bool central_directory(const FileWindow& window, off_t& start, off_t& end) {
    const off_t end_at = find_end(window);
    std::array<unsigned char, kEnd64FixedSize> record{};
    if (end_at < 0 || !fetch(window, end_at, kEndSize, record.data())) return false;
    std::uint64_t size = field(record.data(), 12, 4);
    end = end_at;
    if (size == kZip64Marker32 || field(record.data(), 16, 4) == kZip64Marker32 ||
        field(record.data(), 10, 2) == kZip64Marker16) {
        const off_t locator_at = end_at - kLocatorSize;
        const off_t end64_at = locator_at - kEnd64FixedSize;
        if (!fetch(window, locator_at, 4, record.data()) || field(record.data(), 0, 4) != kLocatorSignature ||
            !fetch(window, end64_at, kEnd64FixedSize, record.data()) || field(record.data(), 0, 4) != kEnd64Signature) {
            return false;
        }
        size = field(record.data(), 40, 8);
        end = end64_at;
    }
    if (size > static_cast<std::uint64_t>(end)) return false;
    start = end - static_cast<off_t>(size);
    return true;
}

}  // namespace

std::string first_name_with_nul(const FileWindow& window) {
    off_t at = 0;
    off_t end = 0;
    if (!central_directory(window, at, end)) return {};
    std::array<unsigned char, kCentralHeaderSize> header{};
    std::vector<unsigned char> name;
    while (at + kCentralHeaderSize <= end && fetch(window, at, header.size(), header.data()) &&
           field(header.data(), 0, 4) == kCentralSignature) {
        name.resize(field(header.data(), 28, 2));
        if (!fetch(window, at + kCentralHeaderSize, name.size(), name.data())) return {};
        if (std::find(name.begin(), name.end(), '\0') != name.end()) {
            return escape_control_bytes(std::string(name.begin(), name.end()));
        }
        at += kCentralHeaderSize +
              static_cast<off_t>(name.size() + field(header.data(), 30, 2) + field(header.data(), 32, 2));
    }
    return {};
}

}  // namespace vk::detail
