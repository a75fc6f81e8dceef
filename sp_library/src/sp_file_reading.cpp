/*
 * Reads a whole file into wide text and reports a missing path, a folder, or an unopenable,
 * irregular or oversized file through the status rather than by throwing. UTF-16 is recognised
 * only by its byte-order mark.
 */
#include "sp_file_reading.h"

#include <sys/stat.h>

#include "rvk_utility/unicode.h"
#include "sp_text.h"
#include "vk_common_utility/files/bounded_read.h"

namespace sp::detail {

ReadResult read_text_file(const std::string& path) {
    ReadResult result;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        result.status = ReadStatus::Missing;
        return result;
    }
    std::string bytes;
    int error_number = 0;
    switch (vk::read_file_bounded(path, bytes, error_number)) {
        case vk::BoundedRead::Ok: break;
        case vk::BoundedRead::ReadFailed:
        // Status stays Ok here, so the caller gets empty text just as for an empty file.
        case vk::BoundedRead::Interrupted: return result;  // a failed read leaves the text empty
        case vk::BoundedRead::OpenFailed:
        case vk::BoundedRead::NotRegular:
        case vk::BoundedRead::TooLarge: result.status = ReadStatus::CannotOpen; return result;
    }
    // The two mark bytes are dropped before conversion, and their order picks little- or
    // big-endian decoding.
    const bool little_endian = bytes.starts_with("\xFF\xFE");
    const bool big_endian = bytes.starts_with("\xFE\xFF");
    if (little_endian || big_endian) {
        result.unicode = true;
        result.text = rvk::utf16_bytes_to_wide(std::string_view(bytes).substr(2), big_endian);
    } else {
        result.text = narrow_to_wide(bytes);
    }
    return result;
}

}  // namespace sp::detail
