#include "read_ahead.h"

#include <algorithm>

namespace vk::detail {
namespace {

// A read after a jump takes this much; reads that follow each other double it up to the most.
constexpr std::size_t kFirstReadAhead = 64 * 1024;
constexpr std::size_t kMostReadAhead = 1024 * 1024;

}  // namespace

std::size_t ReadAhead::view(std::uint64_t offset, std::size_t wanted, const unsigned char*& bytes) {
    const auto size = static_cast<std::uint64_t>(window_.end - window_.start);
    if (offset >= size) return 0;
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size - offset));
    const std::uint64_t buffer_end = buffer_start_ + buffer_length_;
    if (offset < buffer_start_ || offset + available > buffer_end) {
        // Onwards from within the last read, or less than a first read past it: the reads follow
        // each other (the local headers of small entries, a few bytes apart).
        const bool onwards = buffer_length_ != 0 && offset >= buffer_start_ && offset < buffer_end + kFirstReadAhead;
        next_read_ = onwards ? std::min(kMostReadAhead, next_read_ * 2) : kFirstReadAhead;
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max(next_read_, available), size - offset));
        if (length > capacity_) {
            // What the buffer held is read anew, so nothing is copied over.
            buffer_.reset(new unsigned char[length]);
            capacity_ = length;
        }
        ++reads_;
        const ssize_t read =
            read_at(window_.descriptor, buffer_.get(), length, window_.start + static_cast<off_t>(offset));
        buffer_start_ = offset;
        buffer_length_ = read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    bytes = buffer_.get() + (offset - buffer_start_);
    return std::min<std::size_t>(available, buffer_start_ + buffer_length_ - offset);
}

}  // namespace vk::detail
