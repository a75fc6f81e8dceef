// The random part of a name that a run makes for a file of its own, so that no other run, in
// this or another process or pid namespace, can have that name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vk {

// Digits of random_name_part(): 64 bits.
inline constexpr std::size_t kRandomNameDigits = 16;

// Fills `size` bytes at `bytes` from the kernel's random source.
void fill_random_bytes(unsigned char* bytes, std::size_t size);

// kRandomNameDigits lowercase hexadecimal digits from the kernel's random source.
std::string random_name_part();

// Whether `text` has the form of a random_name_part().
bool is_random_name_part(std::string_view text);

}  // namespace vk
