// Reads the volume label of a FAT12/16/32 file system from the start of a block device or
// an image. Every read is bounded by what the source returns; a malformed boot sector or
// directory gives no label, never a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pmdc {

// Where the probe's bytes come from: a device, a file or memory.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // Reads up to `length` bytes at `offset`; returns the count read (0 at the end, -1 on error).
    virtual long ReadAt(std::uint64_t offset, void* buffer, std::size_t length) = 0;
};

// Serves the probe's reads: ranges that end within the first kHeadSize bytes come from one
// buffer of the device's first bytes (read again, longer, when a later range reaches
// further); other ranges come through one 4096-byte window.
class VolumeBuffer {
public:
    static constexpr std::size_t kHeadSize = 0x11000;
    static constexpr std::size_t kWindowSize = 4096;

    explicit VolumeBuffer(VolumeSource& source) : source_(source) {}
    // A pointer to `length` bytes at `offset`, or nullptr when they cannot all be read.
    // `length` is cut to kWindowSize for ranges beyond the head; the cut length is stored
    // in `available`.
    const std::uint8_t* GetVolumeBuffer(std::uint64_t offset, std::size_t length, std::size_t& available);

private:
    VolumeSource& source_;
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_offset_ = 0;
    bool window_valid_ = false;
};

// The 11-byte name of the volume-label directory entry (blanks kept), or "" when the
// source holds no FAT volume with a label.
std::string ProbeFATVolumeLabel(VolumeSource& source);

// Opens the device read-only without blocking and probes it; "" when it cannot be opened.
std::string ReadVolumeLabel(const std::string& device_path);

}  // namespace pmdc
