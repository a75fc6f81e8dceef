#include "central_directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "little_endian.h"

namespace vk::detail {
namespace {

constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// The directory is read in blocks of this size; one block always holds a header and its name.
constexpr std::size_t kBlockSize = 1024 * 1024;

// Sequential reads of [at, end) of the file through one block buffer.
class DirectoryCursor {
public:
    DirectoryCursor(int descriptor, off_t at, off_t end) : descriptor_(descriptor), at_(at), end_(end) {}

    off_t position() const { return at_; }
    off_t left() const { return end_ - at_; }

    // The next `size` bytes, which stay valid until the next call; nullptr when they are not all
    // there before the end.
    const unsigned char* peek(std::size_t size) {
        if (static_cast<off_t>(size) > left()) return nullptr;
        if (at_ < block_start_ || at_ + static_cast<off_t>(size) > block_start_ + static_cast<off_t>(block_.size())) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(left(), kBlockSize));
            block_.resize(wanted);
            if (read_at(descriptor_, block_.data(), wanted, at_) != static_cast<ssize_t>(wanted)) {
                block_.clear();
                return nullptr;
            }
            block_start_ = at_;
        }
        return block_.data() + (at_ - block_start_);
    }
    void skip(off_t size) { at_ += size; }

private:
    int descriptor_;
    off_t at_;
    off_t end_;
    off_t block_start_ = 0;
    std::vector<unsigned char> block_;
};

// The local header's offset of the central header at `header`, whose extra fields of
// `extra_size` bytes follow at `extra`. A 32-bit field that holds the marker is continued in the
// Zip64 extra field, after the sizes that hold the marker too; without it the marker stands.
std::uint64_t local_header_offset(const unsigned char* header, const unsigned char* extra, std::size_t extra_size) {
    const std::uint32_t recorded = le32(header + 42);
    if (recorded != kZip64Marker) return recorded;
    for (std::size_t at = 0; at + 4 <= extra_size;) {
        const std::size_t size = le16(extra + at + 2);
        if (le16(extra + at) == kZip64ExtraId) {
            std::size_t field = at + 4;
            if (le32(header + 24) == kZip64Marker) field += 8;  // uncompressed size
            if (le32(header + 20) == kZip64Marker) field += 8;  // compressed size
            return field + 8 <= at + 4 + size && field + 8 <= extra_size ? le64(extra + field) : recorded;
        }
        at += 4 + size;
    }
    return recorded;
}

}  // namespace

bool read_central_directory(const FileWindow& window, std::vector<CentralEntry>& entries, std::string& error) {
    entries.clear();
    if (!window.records_error.empty()) {
        error = window.records_error;
        return false;
    }
    DirectoryCursor cursor(window.descriptor, window.directory_start, window.directory_end);
    while (cursor.left() > 0) {
        const off_t at = cursor.position() - window.start;
        const unsigned char* header = cursor.peek(kCentralHeaderSize);
        if (header == nullptr || le32(header) != kCentralSignature) {
            error = fmt::format("The central directory holds no entry header at offset {} (entry {})", at,
                                entries.size() + 1);
            return false;
        }
        const std::size_t name_size = le16(header + 28);
        const std::size_t extra_size = le16(header + 30);
        const off_t tail = static_cast<off_t>(extra_size) + static_cast<off_t>(le16(header + 32));
        CentralEntry entry;
        entry.utf8_flag = (le16(header + 8) & kUtf8NameFlag) != 0;
        const unsigned char* name = cursor.peek(kCentralHeaderSize + name_size + extra_size);
        if (name == nullptr || static_cast<off_t>(kCentralHeaderSize + name_size) + tail > cursor.left()) {
            error = fmt::format("The entry header at offset {} (entry {}) runs past the central directory", at,
                                entries.size() + 1);
            return false;
        }
        entry.name.assign(reinterpret_cast<const char*>(name + kCentralHeaderSize), name_size);
        const unsigned char* extra = name + kCentralHeaderSize + name_size;
        entry.local_offset = local_header_offset(name, extra, extra_size);
        entry.unicode_path = find_unicode_path_field(extra, extra_size);
        entries.push_back(std::move(entry));
        cursor.skip(static_cast<off_t>(kCentralHeaderSize + name_size) + tail);
    }
    if (entries.size() != window.declared_entries) {
        error = fmt::format("The end record declares {} entries, the central directory holds {}",
                            window.declared_entries, entries.size());
        return false;
    }
    return true;
}

}  // namespace vk::detail
