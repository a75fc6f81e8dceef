// The modes of the folders that the run makes: its temporary folder, the target of --extract
// and its log folders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <iterator>

namespace vk {

// Mode choices of the folders the run makes.
enum : std::uint8_t {
    kDirModeTemporary = 0,      // 01700
    kDirModeExtractTarget = 1,  // 01755
    kDirModeLogFolder = 2,      // 0755
};

// The mode of a mode choice (0 for an unknown one).
constexpr mode_t secure_directory_mode(std::uint8_t mode_index) {
    constexpr mode_t kDirModes[] = {01700, 01755, 0755};
    return mode_index < std::size(kDirModes) ? kDirModes[mode_index] : 0;
}

}  // namespace vk
