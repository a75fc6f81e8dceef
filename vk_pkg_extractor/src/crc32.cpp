#include "crc32.h"

#include <array>

namespace vk::detail {
namespace {

// The reflected polynomial 0x04C11DB7; the register starts and ends inverted.
constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr std::uint32_t kInverted = 0xFFFFFFFF;
constexpr unsigned kBitsPerByte = 8;

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
        std::uint32_t value = byte;
        for (unsigned bit = 0; bit < kBitsPerByte; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ kPolynomial : value >> 1;
        table[byte] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = kInverted;
    for (const char c : bytes) crc = kTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> kBitsPerByte);
    return crc ^ kInverted;
}

}  // namespace vk::detail
