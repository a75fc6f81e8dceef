#include "file_tail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/text.h"

namespace vk::detail {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kLongestUtf8Sequence = 4;

// Length of the UTF-8 sequence that a lead byte announces; 0 for a byte that leads none.
std::size_t announced_length(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF4) return 4;
    return 0;
}

// Number of bytes at the end of `text` that begin a sequence the text does not finish.
std::size_t unfinished_sequence(std::string_view text) {
    const std::size_t look = std::min(text.size(), kLongestUtf8Sequence - 1);
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return announced_length(byte) > back ? back : 0;
    }
    return 0;
}

// A read resumed after an interruption, unless a signal ends the run.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR || interrupted_for_good(errno)) return got;
    }
}

// The longest start of the valid UTF-8 `text` that is at most `room` bytes and ends at a
// character boundary.
std::string_view fitting_start(std::string_view text, std::uint64_t room) {
    if (text.size() <= room) return text;
    std::size_t cut = static_cast<std::size_t>(room);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace

std::uint64_t bytes_before_tail(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return size > limit ? size - limit : 0;
}

TailCopy copy_file_tail(int fd, std::uint64_t skip, std::uint64_t limit,
                        const std::function<void(std::string_view)>& sink) {
    TailCopy result;
    if (skip > 0 && ::lseek(fd, static_cast<off_t>(skip), SEEK_SET) < 0) {
        result.error = errno;
        return result;
    }
    result.left_out = skip;
    // Hands the text on within the limit; false once the limit is reached.
    auto hand_on = [&](const std::string& text) {
        const std::string_view fitting = fitting_start(text, limit - result.written);
        if (!fitting.empty()) sink(fitting);
        result.written += fitting.size();
        result.cut = fitting.size() < text.size();
        return !result.cut;
    };
    std::vector<char> buffer(kPieceBytes);
    std::string carried;
    while (result.written < limit) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - result.written));
        const ssize_t got = read_some(fd, buffer.data(), wanted);
        if (got < 0) {
            result.error = errno;
            break;
        }
        if (got == 0) break;
        result.copied += static_cast<std::uint64_t>(got);
        carried.append(buffer.data(), static_cast<std::size_t>(got));
        const std::size_t keep = unfinished_sequence(carried);
        if (!hand_on(to_valid_utf8(std::string_view(carried).substr(0, carried.size() - keep)))) return result;
        carried.erase(0, carried.size() - keep);
    }
    if (!carried.empty()) hand_on(to_valid_utf8(carried));
    return result;
}

}  // namespace vk::detail
