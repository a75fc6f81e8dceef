// Reading the end of a file in pieces, as UTF-8 text, for copies of other files into a log.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vk::detail {

// At most this many bytes of a file are copied into a log: its last ones.
constexpr std::uint64_t kCopiedTailBytes = 1024 * 1024;

struct TailCopy {
    // Bytes of a regular file before the part that was copied.
    std::uint64_t left_out = 0;
    // Bytes read from the file.
    std::uint64_t copied = 0;
    // Bytes handed to the sink, after replacement of invalid UTF-8 (3 bytes for each invalid one).
    std::uint64_t written = 0;
    // The text reached the limit before the end of what was read: the rest was not written.
    bool cut = false;
    // errno of a failed read; 0 when the file was read to its end (or to the limit).
    int error = 0;
};

// Bytes of `fd` left before its last `limit` bytes; 0 for what is not a regular file.
std::uint64_t bytes_before_tail(int fd, std::uint64_t limit);

// Reads from `fd`, starting `skip` bytes in (a regular file) or where it stands (anything else),
// in pieces of bounded size, and hands at most `limit` bytes of text to `sink`. Each piece reaches
// `sink` as valid UTF-8 (invalid bytes replaced); a character cut by the end of a piece goes whole
// with the next one. The limit counts the text handed on, so no more than `limit` bytes are read
// either; text past the limit is dropped at a character boundary.
TailCopy copy_file_tail(int fd, std::uint64_t skip, std::uint64_t limit,
                        const std::function<void(std::string_view)>& sink);

}  // namespace vk::detail
