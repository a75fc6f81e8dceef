#include "vk_logger/document_read.h"

#include <cerrno>

#include "vk_common_utility/bounded_read.h"
#include "vk_logger/logger.h"

namespace vk {

bool read_document(const std::string& path, std::string& content, int& error_number) {
    switch (read_file_bounded(path, content, error_number)) {
        case BoundedRead::Ok: return true;
        case BoundedRead::TooLarge:
            VK_LOG(DebugLog, "{}", document_too_large_text(path));
            error_number = EFBIG;
            return false;
        case BoundedRead::OpenFailed:
        case BoundedRead::ReadFailed: break;
    }
    return false;
}

bool read_document(const std::string& path, std::string& content) {
    int error_number = 0;
    return read_document(path, content, error_number);
}

}  // namespace vk
