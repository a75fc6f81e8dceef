#include "central_directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "extra_block.h"
#include "little_endian.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_pkg_extractor/zip64_field.h"

namespace vk::detail {
namespace {

constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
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

// The sizes and local header offset of the central header at `header`, whose extra fields of
// `extra_size` bytes follow at `extra`; "" or why the Zip64 extra field does not hold one.
std::string read_zip64_values(const unsigned char* header, const unsigned char* extra, std::size_t extra_size,
                              CentralEntry& entry) {
    entry.uncompressed_size = le32(header + 24);
    entry.compressed_size = le32(header + 20);
    entry.local_offset = le32(header + 42);
    return continue_in_zip64_field(extra, extra_size,
                                   {{"size", &entry.uncompressed_size},
                                    {"compressed size", &entry.compressed_size},
                                    {"local header offset", &entry.local_offset}});
}

// Whether the directory's `held` headers are the entries that the end records count. A count of
// 16 bits holds their number modulo 65,536: unzip, python's zipfile, 7-Zip and the archive
// library all read every header of the directory that the records place.
bool count_agrees(const FileWindow& window, std::size_t held) {
    constexpr std::uint64_t kCountModulus = 0x10000;
    if (held == window.declared_entries) return true;
    return window.count_of_16_bits && held % kCountModulus == window.declared_entries;
}

}  // namespace

std::string continue_in_zip64_field(const unsigned char* extra, std::size_t extra_size,
                                    std::initializer_list<HeaderValue> values) {
    // A header continues at most its two sizes and its local header offset.
    constexpr std::size_t kMostValues = 3;
    std::array<Zip64Value, kMostValues> places;
    const std::span<const HeaderValue> asked(values.begin(), std::min(values.size(), kMostValues));
    for (std::size_t i = 0; i < asked.size(); ++i) places[i] = {asked[i].name, *asked[i].value == kZip64Marker};
    std::string fault = place_zip64_values(extra, extra_size, std::span<Zip64Value>(places.data(), asked.size()));
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (places[i].place != Zip64Value::kNotPlaced) *asked[i].value = le64(extra + places[i].place);
    }
    return fault;
}

bool read_central_directory(const FileWindow& window, std::vector<CentralEntry>& entries, std::string& error) {
    entries.clear();
    if (!window.records_error.empty()) {
        error = window.records_error;
        return false;
    }
    DirectoryCursor cursor(window.descriptor, window.directory_start, window.directory_end);
    // As many as the end record declares, no more than the directory's bytes can hold.
    const auto fitting = static_cast<std::uint64_t>(std::max<off_t>(cursor.left(), 0)) / kCentralHeaderSize;
    entries.reserve(static_cast<std::size_t>(std::min(window.declared_entries, fitting)));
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
        entry.encrypted = (le16(header + 8) & kEncryptedFlag) != 0;
        entry.method = le16(header + 10);
        const unsigned char* name = cursor.peek(kCentralHeaderSize + name_size + extra_size);
        if (name == nullptr || static_cast<off_t>(kCentralHeaderSize + name_size) + tail > cursor.left()) {
            error = fmt::format("The entry header at offset {} (entry {}) runs past the central directory", at,
                                entries.size() + 1);
            return false;
        }
        entry.name.assign(reinterpret_cast<const char*>(name + kCentralHeaderSize), name_size);
        const unsigned char* extra = name + kCentralHeaderSize + name_size;
        entry.crc32 = le32(name + 16);
        entry.host_system = name[5];
        entry.external_attributes = le32(name + 38);
        if (std::string fault = read_zip64_values(name, extra, extra_size, entry); !fault.empty()) {
            error = fmt::format("The central header of \"{}\" {}", PackageText(entry.name), fault);
            return false;
        }
        entry.unicode_path = find_unicode_path_field(extra, extra_size);
        entry.repeated_field = repeated_extra_field(extra, extra_size);
        entry.central_offset = static_cast<std::uint64_t>(at);
        entry.xl = find_xl_field(extra, extra_size, entry.host_system,
                                 entry.central_offset + kCentralHeaderSize + name_size);
        entries.push_back(std::move(entry));
        cursor.skip(static_cast<off_t>(kCentralHeaderSize + name_size) + tail);
    }
    if (!count_agrees(window, entries.size())) {
        error = fmt::format("The end record declares {} entries, the central directory holds {}",
                            window.declared_entries, entries.size());
        return false;
    }
    return true;
}

}  // namespace vk::detail
