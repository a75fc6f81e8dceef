// Reading a document whole within the document limit, with the refusal logged.
#pragma once

#include <string>

namespace vk {

// The whole file behind `path` into `content`, at most kMaxDocumentBytes. A larger file is
// refused like an unreadable one (`error_number` EFBIG), with a debug log line that names it
// and the limit; otherwise `error_number` is the errno of the failed open or read.
bool read_document(const std::string& path, std::string& content, int& error_number);
bool read_document(const std::string& path, std::string& content);

}  // namespace vk
