// Copies a text into a caller's buffer: at most capacity - 1 bytes and a NUL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

inline void CopyToBuffer(const std::string& text, char* buffer, std::int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
