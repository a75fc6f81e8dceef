// A read-only mapping of part of a file or device, released when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vk::baseutils {

class MemoryMapping {
public:
    // Maps `length` bytes at the page-aligned `offset` of `fd`; nothing when that fails or
    // when `fd` is a regular file that ends before the range does (its pages could not be
    // read).
    static std::unique_ptr<MemoryMapping> Create(int fd, std::uint64_t offset, std::size_t length, bool shared);
    ~MemoryMapping();
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(base_); }
    std::size_t length() const { return length_; }

private:
    MemoryMapping(void* base, std::size_t length) : base_(base), length_(length) {}
    void* base_;
    std::size_t length_;
};

// The system's page size.
std::uint32_t page_size();

}  // namespace vk::baseutils
