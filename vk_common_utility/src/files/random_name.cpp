/*
 * Makes random hexadecimal name parts. fill_random_bytes() reads the kernel's random source and
 * falls back to std::random_device when getrandom is missing. random_name_part() turns
 * kRandomNameDigits/2 bytes into kRandomNameDigits lowercase hex digits, and is_random_name_part()
 * checks that shape.
 */
#include "vk_common_utility/files/random_name.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

namespace vk {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0xf;

}  // namespace

void fill_random_bytes(unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Through syscall(): the getrandom() wrapper is newer than the oldest glibc supported.
        const long got = ::syscall(SYS_getrandom, bytes + done, size - done, 0);
        // Short reads advance `done` and loop, while EINTR or a zero return simply retries.
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without getrandom: the library's generator reads the same source.
            std::random_device source;
            // Only the low byte of each draw is kept.
            for (; done < size; ++done) bytes[done] = static_cast<unsigned char>(source());
        }
    }
}

std::string random_name_part() {
    std::string text;
    text.reserve(kRandomNameDigits);
    // Two digits per byte: 167 gives 167>>4 = 10, which is 'a', and 167&15 = 7, which is '7'.
    std::array<unsigned char, kRandomNameDigits / 2> bytes{};
    fill_random_bytes(bytes.data(), bytes.size());
    for (const unsigned char byte : bytes) {
        text += kHexDigits[byte >> kNibbleBits];
        text += kHexDigits[byte & kNibbleMask];
    }
    return text;
}

bool is_random_name_part(std::string_view text) {
    if (text.size() != kRandomNameDigits) return false;
    for (const char c : text) {
        // Uppercase hex is refused, matching what random_name_part() produces.
        if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
    }
    return true;
}

}  // namespace vk
