// Reads a window of the package front to back through one buffer: a range that the last read
// already holds costs no system call, and a range beyond it is read together with what follows.
// The local headers of a run of small entries then come in a few reads, not one or two each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive_window.h"

namespace vk::detail {

class ReadAhead {
public:
    // `window` must outlive the object.
    explicit ReadAhead(const FileWindow& window) : window_(window) {}

    // Up to `wanted` bytes at `offset` (counted from the window's start) in `bytes`, valid until
    // the next call; fewer only where the window ends, 0 when the read fails.
    std::size_t view(std::uint64_t offset, std::size_t wanted, const unsigned char*& bytes);

    // The number of reads made so far.
    std::size_t reads() const { return reads_; }

private:
    const FileWindow& window_;
    // Left uninitialised: a read fills what is used of it.
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t capacity_ = 0;
    std::uint64_t buffer_start_ = 0;
    std::size_t buffer_length_ = 0;
    // How much the next read takes: it grows while the reads follow each other.
    std::size_t next_read_ = 0;
    std::size_t reads_ = 0;
};

}  // namespace vk::detail
