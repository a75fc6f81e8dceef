// FAT volume-label probe over a bounded read buffer.
#include "PMDataCollector/fat_label.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pmdc {
namespace {

// The boot sector is read as exactly 512 bytes, and every offset has_fat_signature and
// read_geometry use lies inside it.
constexpr std::size_t kBootSectorSize = 512;
constexpr std::size_t kDirEntrySize = 32;
constexpr std::size_t kLabelLength = 11;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint64_t kMaxFat16Clusters = 65524;  // up to this: FAT12 or FAT16, above: FAT32
// Caps the FAT32 root-directory walk, so a chain that loops back on itself still ends. After 99
// clusters with neither a label nor an end entry, the probe gives no label.
constexpr int kMaxRootClusters = 99;
// Only the low 28 bits of a FAT32 cluster number count. This mask is applied both to the root
// cluster from the boot sector and to each FAT entry read during the walk.
constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr unsigned kMaxSectorsPerCluster = 128;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool has_fat_signature(const std::uint8_t* boot) {
    return std::memcmp(boot + 82, "MSWIN", 5) == 0 || std::memcmp(boot + 82, "FAT32   ", 8) == 0 ||
           std::memcmp(boot + 54, "FAT16   ", 8) == 0 || std::memcmp(boot + 54, "MSDOS", 5) == 0 ||
           std::memcmp(boot + 54, "FAT12   ", 8) == 0;
}

bool valid_bytes_per_sector(unsigned value) { return value == 512 || value == 1024 || value == 2048 || value == 4096; }

// Accepts a power of two from 1 to 128. value & (value - 1) clears the lowest set bit, so the
// result is zero only for powers of two: 64 & 63 = 0 passes, while 96 & 95 = 64 fails.
bool valid_sectors_per_cluster(unsigned value) {
    return value != 0 && value <= kMaxSectorsPerCluster && (value & (value - 1)) == 0;
}

// All 11 bytes are kept as they stand, including trailing blanks and any zero bytes.
std::string label_of(const std::uint8_t* entry) {
    return std::string(reinterpret_cast<const char*>(entry), kLabelLength);
}

struct Geometry {
    std::uint64_t bytes_per_sector = 0;
    std::uint64_t sectors_per_cluster = 0;
    std::uint64_t reserved_sectors = 0;
    std::uint64_t root_entries = 0;
    std::uint64_t first_root_sector = 0;
    std::uint64_t clusters = 0;
    std::uint32_t root_cluster = 0;
};

// The 16-bit total and per-FAT sector counts fall back to their 32-bit fields when they are zero.
// first_root_sector is the first sector after the reserved area and all FATs. Example: 32 reserved
// sectors and 2 FATs of 1000 sectors give 2032. On FAT12/16 the fixed root directory starts there.
// On FAT32, root_entries is 0, so the data area starts there.
bool read_geometry(const std::uint8_t* boot, Geometry& g) {
    g.bytes_per_sector = le16(boot + 11);
    if (!valid_bytes_per_sector(static_cast<unsigned>(g.bytes_per_sector))) return false;
    g.sectors_per_cluster = boot[13];
    if (!valid_sectors_per_cluster(static_cast<unsigned>(g.sectors_per_cluster))) return false;
    g.reserved_sectors = le16(boot + 14);
    const std::uint64_t fats = boot[16];
    g.root_entries = le16(boot + 17);
    std::uint64_t total = le16(boot + 19);
    if (total == 0) total = le32(boot + 32);
    std::uint64_t per_fat = le16(boot + 22);
    if (per_fat == 0) per_fat = le32(boot + 36);
    g.root_cluster = le32(boot + 44);
    g.first_root_sector = g.reserved_sectors + fats * per_fat;
    // Rounds up to whole sectors. For example, 512 entries of 32 bytes at 512 bytes per sector
    // take 32 sectors, and a single entry still takes one sector.
    const std::uint64_t root_sectors = (g.root_entries * kDirEntrySize + g.bytes_per_sector - 1) / g.bytes_per_sector;
    const std::uint64_t overhead = g.first_root_sector + root_sectors;
    // A volume no larger than its metadata has no data clusters. Stopping here also keeps the
    // subtraction below from wrapping.
    if (total <= overhead) return false;
    g.clusters = (total - overhead) / g.sectors_per_cluster;
    return true;
}

// The scan ends at the first entry whose attribute byte is zero. If several entries before that
// carry exactly the label attribute, the last one wins. Entries with extra attribute bits set are
// skipped. A root that lies beyond the head is cut to the 4096-byte window, which holds 128
// entries.
std::string scan_fixed_root(VolumeBuffer& volume, const Geometry& g) {
    const std::uint64_t offset = g.first_root_sector * g.bytes_per_sector;
    std::size_t available = 0;
    const std::uint8_t* root = volume.GetVolumeBuffer(offset, g.root_entries * kDirEntrySize, available);
    if (root == nullptr) return {};
    std::string label;
    for (std::size_t at = 0; at + kDirEntrySize <= available; at += kDirEntrySize) {
        const std::uint8_t attribute = root[at + 11];
        if (attribute == 0) break;
        if (attribute == kAttrVolumeLabel) label = label_of(root + at);
    }
    return label;
}

// Returns the first label entry found in the chain. A zero attribute byte ends the search with no
// label. Otherwise the next cluster comes from the first FAT. A cluster outside 2..last_cluster, a
// failed read, or a zero FAT entry also ends the walk with no label.
std::string scan_fat32_root(VolumeBuffer& volume, const Geometry& g) {
    const std::uint64_t cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
    const std::uint64_t last_cluster = g.clusters + 1;  // data clusters are numbered from 2
    std::uint64_t cluster = g.root_cluster & kFat32EntryMask;
    for (int visited = 0; visited < kMaxRootClusters; ++visited) {
        if (cluster < 2 || cluster > last_cluster) return {};
        // Data cluster 2 starts at first_root_sector. Example: with 2032 there and 8 sectors per
        // cluster, cluster 5 starts at sector 2032 + 3 * 8 = 2056.
        const std::uint64_t sector = g.first_root_sector + (cluster - 2) * g.sectors_per_cluster;
        std::size_t available = 0;
        const std::uint8_t* data = volume.GetVolumeBuffer(sector * g.bytes_per_sector, cluster_bytes, available);
        if (data == nullptr) return {};
        for (std::size_t at = 0; at + kDirEntrySize <= available; at += kDirEntrySize) {
            const std::uint8_t attribute = data[at + 11];
            if (attribute == 0) return {};
            if (attribute == kAttrVolumeLabel) return label_of(data + at);
        }
        // The first FAT starts right after the reserved sectors, and each entry takes 4 bytes.
        // Example: with 32 reserved sectors of 512 bytes, cluster 5's entry is at byte 16384 + 20
        // = 16404.
        const std::uint64_t fat_offset = g.reserved_sectors * g.bytes_per_sector + cluster * 4;
        const std::uint8_t* next = volume.GetVolumeBuffer(fat_offset, 4, available);
        if (next == nullptr || available < 4) return {};
        cluster = le32(next) & kFat32EntryMask;
        if (cluster == 0) return {};
    }
    return {};
}

class FdSource final : public VolumeSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    // Repeats pread until all `length` bytes are in, retrying on EINTR. End of file stops early
    // and returns the partial count. An error after some bytes were read returns that count
    // instead of -1.
    long ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        std::size_t done = 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (done < length) {
            const ssize_t got = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return done > 0 ? static_cast<long>(done) : -1;
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<long>(done);
    }

private:
    int fd_;
};

}  // namespace

const std::uint8_t* VolumeBuffer::GetVolumeBuffer(std::uint64_t offset, std::size_t length, std::size_t& available) {
    available = 0;
    if (length == 0) return nullptr;
    // The offset <= kHeadSize test comes first so that kHeadSize - offset cannot wrap. A device
    // shorter than kHeadSize gives a short head, and ranges past its end fail. A range beyond the
    // head is served from the window only if it lies wholly inside it. Otherwise the window is
    // refilled starting at offset, and a short refill leaves it invalid.
    if (offset <= kHeadSize && length <= kHeadSize - offset) {
        const std::uint64_t end = offset + length;
        if (end > head_.size()) {
            // The head is read from the start once, and again only when a range reaches past it.
            std::vector<std::uint8_t> fresh(kHeadSize);
            const long got = source_.ReadAt(0, fresh.data(), fresh.size());
            if (got <= 0) return nullptr;
            fresh.resize(static_cast<std::size_t>(got));
            head_ = std::move(fresh);
            if (end > head_.size()) return nullptr;
        }
        available = length;
        return head_.data() + offset;
    }
    const std::size_t wanted = length < kWindowSize ? length : kWindowSize;
    if (window_valid_ && offset >= window_offset_ && offset - window_offset_ + wanted <= window_.size()) {
        available = wanted;
        return window_.data() + (offset - window_offset_);
    }
    window_.assign(wanted, 0);
    window_valid_ = false;
    const long got = source_.ReadAt(offset, window_.data(), wanted);
    if (got < 0 || static_cast<std::size_t>(got) != wanted) return nullptr;
    window_offset_ = offset;
    window_valid_ = true;
    available = wanted;
    return window_.data();
}

// The signature is checked before the geometry. The cluster count, not which signature string
// matched, chooses between the fixed-root scan and the FAT32 chain walk.
std::string ProbeFATVolumeLabel(VolumeSource& source) {
    VolumeBuffer volume(source);
    std::size_t available = 0;
    const std::uint8_t* boot = volume.GetVolumeBuffer(0, kBootSectorSize, available);
    if (boot == nullptr) return {};
    if (!has_fat_signature(boot)) return {};
    Geometry g;
    if (!read_geometry(boot, g)) return {};
    // FAT12 (below 4085 clusters) and FAT16 keep a fixed root directory.
    if (g.clusters <= kMaxFat16Clusters) return scan_fixed_root(volume, g);
    return scan_fat32_root(volume, g);
}

std::string ReadVolumeLabel(const std::string& device_path) {
    const int fd = ::open(device_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    // FdSource does not own the descriptor. It is closed here after the probe, whatever the probe
    // returns.
    FdSource source(fd);
    std::string label = ProbeFATVolumeLabel(source);
    ::close(fd);
    return label;
}

}  // namespace pmdc
