// Reading a document of the package whole into memory, within a fixed size limit that is
// counted on the bytes actually read (a recorded or reported size is never trusted).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vk {

// Largest document the front end reads whole: package.xml, Version.txt, KEVConfig.xml, the
// result documents of the plug-ins, ...
inline constexpr std::uint64_t kMaxDocumentBytes = 128ULL * 1024 * 1024;
// Largest part of a document that one log line copies.
inline constexpr std::size_t kMaxLoggedDocumentBytes = 1024 * 1024;

enum class BoundedRead : std::uint8_t {
    Ok,
    OpenFailed,  // errno in `error_number`
    ReadFailed,  // errno in `error_number`
    TooLarge,    // more than the limit; `content` is left empty
};

// The whole file behind `path` into `content`, stopping as soon as more than `limit` bytes
// have been read.
BoundedRead read_file_bounded(const std::string& path, std::string& content, int& error_number,
                              std::uint64_t limit = kMaxDocumentBytes);

// The log line of a document that is over the limit: "<name> is larger than 128 MiB".
std::string document_too_large_text(std::string_view name, std::uint64_t limit = kMaxDocumentBytes);

// At most kMaxLoggedDocumentBytes of `text` (cut at a character boundary), followed by a note
// of how many bytes were left out when it is longer. `whole_size` is the size of the whole
// document when `text` is only its beginning.
std::string document_log_excerpt(std::string_view text, std::size_t whole_size = 0);

}  // namespace vk
