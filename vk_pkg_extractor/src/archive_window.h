// Where the ZIP archive sits inside a file: a window [start, end) of the descriptor, found
// from the end records alone (the bytes in front of the archive are never parsed).
#pragma once

#include <sys/types.h>

namespace vk::detail {

struct FileWindow {
    int descriptor = -1;
    off_t start = 0;
    off_t end = 0;
};

// The window that holds the archive of the file behind `descriptor`. When the end records
// (plain or Zip64) count their offsets from the archive's own first byte, the window starts
// where the archive does, so the reader always finds its records at the recorded offsets;
// otherwise it is the whole file. false only when the file size cannot be read.
bool locate_archive_window(int descriptor, FileWindow& window);

// Positioned read of the whole range (short only at the end of the file); -1 on error.
ssize_t read_at(int descriptor, void* buffer, size_t size, off_t offset);

}  // namespace vk::detail
