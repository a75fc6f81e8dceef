/*
 * Reads a whole description file through read_document_logged and checks or decodes UTF-16 text.
 * Read outcomes become ReadError values of kind Io, with EFBIG for a file that is too large.
 * is_utf16_document and decode_utf16_document apply the same rule. The text is big-endian only
 * when its first two bytes are FE FF, and little-endian otherwise. It is rejected at the first
 * unpaired surrogate.
 */
#include "vk_context_evaluator/document_input.h"

#include <cerrno>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

ReadError io_error(int error_number) { return ReadError{ReadErrorKind::Io, error_number, errno_text(error_number)}; }

// Position of the first unpaired surrogate, or npos.
std::size_t find_unpaired_surrogate(std::string_view bytes, bool big_endian) {
    auto unit = [&](std::size_t i) -> unsigned {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    };
    // The loop steps over whole 16-bit units. A high surrogate followed by a low one skips both
    // units.
    for (std::size_t pos = 0; pos + 1 < bytes.size(); pos += 2) {
        unsigned u = unit(pos);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The check needs a complete next unit. A high surrogate in the last unit, such as the
            // big-endian bytes D8 00 at the end, has no partner, so its byte position is returned.
            if (pos + 3 < bytes.size() && unit(pos + 2) >= 0xDC00 && unit(pos + 2) <= 0xDFFF) {
                pos += 2;
                continue;
            }
            return pos;
        }
        // A low surrogate reached here had no high surrogate before it.
        if (u >= 0xDC00 && u <= 0xDFFF) return pos;
    }
    return std::string_view::npos;
}

}  // namespace

ReadResult<std::string> read_file_bytes(const std::string& path) {
    std::string bytes;
    int error_number = 0;
    switch (read_document_logged(path, bytes, error_number)) {
        case BoundedRead::Ok: return bytes;
        case BoundedRead::TooLarge: return ReadError{ReadErrorKind::Io, EFBIG, document_too_large_text(path)};
        case BoundedRead::NotRegular:
            return ReadError{ReadErrorKind::Io, error_number, path + " is not a regular file"};
        case BoundedRead::Interrupted:
        case BoundedRead::OpenFailed:
        // These cases fall through to an Io error with the errno the read reported and its text.
        case BoundedRead::ReadFailed: break;
    }
    return io_error(error_number);
}

bool is_utf16_document(std::string_view bytes) {
    if (bytes.size() < 2) return false;
    // A trailing odd byte is ignored: five bytes are checked as four. Fewer than two bytes are
    // never UTF-16.
    bytes = bytes.substr(0, bytes.size() & ~std::size_t{1});
    bool big_endian = static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF;
    return find_unpaired_surrogate(bytes, big_endian) == std::string_view::npos;
}

ReadResult<std::string> decode_utf16_document(std::string_view bytes) {
    // Fewer than two bytes is Undecodable with EILSEQ. A reported surrogate position is a byte
    // offset into the input after trimming to an even length.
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
