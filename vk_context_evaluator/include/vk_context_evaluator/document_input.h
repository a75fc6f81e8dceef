// Getting a document's text: whole-file reads and the UTF-16 decoding of package.xml and of
// execution-result documents.
#pragma once

#include <string>
#include <string_view>

#include "vk_context_evaluator/read_result.h"

namespace vk {

// The whole file as bytes; an Io error with errno when it cannot be opened or read, or when
// it is larger than kMaxDocumentBytes (EFBIG, logged with the path and the limit).
ReadResult<std::string> read_file_bytes(const std::string& path);

// UTF-16 to UTF-8. The first two bytes FE FF select big-endian, anything else
// little-endian; a byte-order mark is dropped and an odd last byte is ignored. Fewer than
// two bytes, or an unpaired surrogate, is an Undecodable error.
ReadResult<std::string> decode_utf16_document(std::string_view bytes);

// Whether decode_utf16_document accepts the bytes.
bool is_utf16_document(std::string_view bytes);

}  // namespace vk
