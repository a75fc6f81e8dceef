// Reads a whole text file into wide text without throwing.
#pragma once

#include <string>

namespace sp::detail {

// CannotOpen also stands for a file larger than the document limit (vk::kMaxDocumentBytes).
enum class ReadStatus { Ok, Missing, CannotOpen };

struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    std::wstring text;
    bool unicode = false;  // the file began with a UTF-16 byte-order mark
};

// UTF-16 with either byte-order mark, any other file UTF-8 (empty text when it is not UTF-8).
ReadResult read_text_file(const std::string& path);

}  // namespace sp::detail
