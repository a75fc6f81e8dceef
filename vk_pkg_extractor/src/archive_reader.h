// libarchive's seekable ZIP reader over a window of a descriptor, read with pread only.
#pragma once

#include <memory>
#include <string>

#include "archive_window.h"

struct archive;

namespace vk::detail {

struct ArchiveReadCloser {
    void operator()(archive* reader) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadCloser>;

// A reader positioned before the first entry; nullptr with the reader's error text on failure.
// `window` must outlive the reader.
ArchiveReader open_archive_reader(const FileWindow& window, std::string& error);

// The reader's current error text (never empty).
std::string reader_error(archive* reader);

}  // namespace vk::detail
