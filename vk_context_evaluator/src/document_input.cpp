#include "vk_context_evaluator/document_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/text.h"

#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

ReadError io_error(int error_number) { return ReadError{ReadErrorKind::Io, error_number, errno_text(error_number)}; }

// Position of the first unpaired surrogate, or npos.
std::size_t find_unpaired_surrogate(std::string_view bytes, bool big_endian) {
    auto unit = [&](std::size_t i) -> unsigned {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    };
    for (std::size_t pos = 0; pos + 1 < bytes.size(); pos += 2) {
        unsigned u = unit(pos);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (pos + 3 < bytes.size() && unit(pos + 2) >= 0xDC00 && unit(pos + 2) <= 0xDFFF) {
                pos += 2;
                continue;
            }
            return pos;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) return pos;
    }
    return std::string_view::npos;
}

}  // namespace

ReadResult<std::string> read_file_bytes(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return io_error(errno);
    // Read straight into the text, sized from the file's length (a file that grows meanwhile
    // is still read to its end).
    struct stat st {};
    std::size_t expected =
        ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    std::string bytes(expected + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) bytes.resize(bytes.size() + kReadChunk);
        ssize_t count = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
        if (count < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (count == 0) break;
        length += static_cast<std::size_t>(count);
    }
    bytes.resize(length);
    return bytes;
}

bool is_utf16_document(std::string_view bytes) {
    if (bytes.size() < 2) return false;
    bytes = bytes.substr(0, bytes.size() & ~std::size_t{1});
    bool big_endian = static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF;
    return find_unpaired_surrogate(bytes, big_endian) == std::string_view::npos;
}

ReadResult<std::string> decode_utf16_document(std::string_view bytes) {
    if (bytes.size() < 2) {
        return ReadError{ReadErrorKind::Undecodable, EILSEQ, "UTF-16 text shorter than its byte-order mark"};
    }
    bytes = bytes.substr(0, bytes.size() & ~std::size_t{1});
    bool big_endian = static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF;
    std::size_t bad = find_unpaired_surrogate(bytes, big_endian);
    if (bad != std::string_view::npos) {
        return ReadError{ReadErrorKind::Undecodable, EILSEQ,
                         "unpaired UTF-16 surrogate at byte " + std::to_string(bad)};
    }
    return decode_utf16(bytes);
}

}  // namespace vk
