/*
 * Reads a whole file into memory under a size limit and words the messages that report an
 * oversized document or log a long one in part; read_file_bounded clears its outputs first and
 * fills content only on Ok.
 */
#include "vk_common_utility/bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::uint64_t kBytesPerMiB = 1024 * 1024;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

BoundedRead read_file_bounded(const std::string& path, std::string& content, int& error_number, std::uint64_t limit) {
    content.clear();
    error_number = 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error_number = errno;
        return BoundedRead::OpenFailed;
    }
    std::string bytes;
    char block[kReadChunk];
    for (;;) {
        ssize_t count = ::read(fd.get(), block, sizeof(block));
        if (count < 0) {
            if (errno == EINTR) continue;
            error_number = errno;
            return BoundedRead::ReadFailed;
        }
        if (count == 0) break;
        // Checked before the append, so a file of exactly limit bytes is read whole, and one byte
        // more gives TooLarge with content left empty.
        if (bytes.size() + static_cast<std::size_t>(count) > limit) return BoundedRead::TooLarge;
        bytes.append(block, static_cast<std::size_t>(count));
    }
    content = std::move(bytes);
    return BoundedRead::Ok;
}

std::string document_too_large_text(std::string_view name, std::uint64_t limit) {
    // For example a limit of 2097152 reads "2 MiB", and one of 1000 reads "1000 bytes".
    if (limit % kBytesPerMiB == 0) return fmt::format("{} is larger than {} MiB", name, limit / kBytesPerMiB);
    return fmt::format("{} is larger than {} bytes", name, limit);
}

std::string document_log_excerpt(std::string_view text, std::size_t whole_size) {
    if (text.size() <= kMaxLoggedDocumentBytes) return std::string(text);
    // Steps back over continuation bytes (10xxxxxx) so the excerpt never ends inside a UTF-8
    // character; the bytes stepped over join the count not logged.
    std::size_t cut = kMaxLoggedDocumentBytes;
    while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
    return fmt::format("{}\n[... {} more bytes not logged]", text.substr(0, cut),
                       std::max(whole_size, text.size()) - cut);
}

}  // namespace vk
