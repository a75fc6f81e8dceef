// Reading a document of the run whole within the document limit, with the refusal logged.
#pragma once

#include <string>

#include "vk_common_utility/files/bounded_read.h"

namespace vk {

// open_document, with a log line when the file is refused: a file that is not a regular one (the
// failure of whatever left it) in the package and support logs, an open ended by a signal in the
// debug log.
OpenedDocument open_document_logged(const std::string& path, LastLink links = LastLink::Refused);

// The whole file behind `path` into `content`, at most kMaxDocumentBytes, opened by
// open_document_logged. A larger file is refused like an unreadable one (`error_number` EFBIG),
// with a debug log line that names it and the limit; otherwise `error_number` is the errno of the
// failed open or read.
BoundedRead read_document_logged(const std::string& path, std::string& content, int& error_number,
                                 LastLink links = LastLink::Refused);
bool read_document(const std::string& path, std::string& content, int& error_number,
                   LastLink links = LastLink::Refused);
bool read_document(const std::string& path, std::string& content, LastLink links = LastLink::Refused);

}  // namespace vk
