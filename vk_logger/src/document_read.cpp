/*
 * Opens and reads documents while logging why a read fell short, with the path shown escaped.
 * read_document_logged opens through open_document_logged, which logs only a non-regular file or
 * an interruption, then reads through read_descriptor_bounded and logs a too-large or interrupted
 * read. The read_document overloads reduce the outcome to success or failure.
 */
#include "vk_logger/document_read.h"

#include <cerrno>

#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {

OpenedDocument open_document_logged(const std::string& path, LastLink links) {
    OpenedDocument opened = open_document(path, links);
    // The name may come from the package: shown escaped.
    if (opened.result == BoundedRead::NotRegular) {
        // What left something else under a document's name failed: said where the run's result is told.
        VK_LOG(PackageAndSupport, "{}", PackageText(document_not_regular_text(path, opened.kind)));
    } else if (opened.result == BoundedRead::Interrupted) {
        VK_LOG(DebugLog, "{}", PackageText(document_interrupted_text(path)));
    }
    return opened;
}

BoundedRead read_document_logged(const std::string& path, std::string& content, int& error_number, LastLink links) {
    // Emptied first, so content is empty when the open fails.
    content.clear();
    OpenedDocument opened = open_document_logged(path, links);
    if (opened.result != BoundedRead::Ok) {
        error_number = opened.error_number;
        return opened.result;
    }
    const BoundedRead result = read_descriptor_bounded(opened.fd.get(), content, error_number);
    if (result == BoundedRead::TooLarge) {
        VK_LOG(DebugLog, "{}", PackageText(document_too_large_text(path)));
        // Replaces whatever error the bounded read set, so callers see EFBIG as the reason for a
        // too-large document.
        error_number = EFBIG;
    } else if (result == BoundedRead::Interrupted) {
        VK_LOG(DebugLog, "{}", PackageText(document_interrupted_text(path)));
    }
    return result;
}

bool read_document(const std::string& path, std::string& content, int& error_number, LastLink links) {
    return read_document_logged(path, content, error_number, links) == BoundedRead::Ok;
}

bool read_document(const std::string& path, std::string& content, LastLink links) {
    // Only for the call; the error number is dropped.
    int error_number = 0;
    return read_document(path, content, error_number, links);
}

}  // namespace vk
