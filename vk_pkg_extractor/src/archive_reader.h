// libarchive's seekable ZIP reader over a window of a descriptor, read with pread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive_window.h"

struct archive;

namespace vk::detail {

struct ArchiveReadCloser {
    void operator()(archive* reader) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadCloser>;

// A byte that the reader is shown in place of the one the file holds at `offset` (from the
// window's start).
struct ShownByte {
    off_t offset = 0;
    unsigned char value = 0;
};
using ShownBytes = std::vector<ShownByte>;

// A reader positioned before the first entry; nullptr with the reader's error text on failure.
// `window`, and `shown` (sorted by offset) when given, must outlive the reader.
ArchiveReader open_archive_reader(const FileWindow& window, std::string& error, const ShownBytes* shown = nullptr);

// The reader's current error text (never empty).
std::string reader_error(archive* reader);

}  // namespace vk::detail
