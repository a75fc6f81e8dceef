/*
 * Builds in-memory FAT12, FAT16 and FAT32 volume images from a FatImageSpec. Each image is a boot
 * sector holding the BPB fields, followed by either a fixed root directory (FAT12/16) or a chain
 * of root clusters linked through the first FAT (FAT32), with the label entry placed where the
 * spec asks. Put16 and Put32 write little-endian values and grow the vector with zeros, so callers
 * may address bytes past the current end. The Fat*Spec presets give valid labelled volumes, and
 * WriteFile stores an image on disk.
 */
#include "fat_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pmdc_test {
namespace {

constexpr std::size_t kEntry = 32;

// Writes an entry's 11-byte name, blank-padded or cut to 11, and its attribute byte at offset 11.
// It does not resize, so the caller must already have grown the image past at + 12.
void put_entry(std::vector<std::uint8_t>& image, std::size_t at, const std::string& name, std::uint8_t attribute) {
    std::string padded = name;
    padded.resize(11, ' ');
    std::memcpy(image.data() + at, padded.data(), 11);
    image[at + 11] = attribute;
}

// Only ever grows the image, filling with zeros; a smaller size leaves it as it is.
void ensure(std::vector<std::uint8_t>& image, std::size_t size) {
    if (image.size() < size) image.resize(size, 0);
}

}  // namespace

// Little-endian: 0x1234 at offset 11 stores 0x34 at 11 and 0x12 at 12.
void Put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value) {
    ensure(image, at + 2);
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    ensure(image, at + 4);
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> BuildFatImage(const FatImageSpec& s) {
    const std::size_t bps = s.bytes_per_sector;
    // The boot sector starts one sector long; every later write past it goes through ensure, Put16
    // or Put32.
    std::vector<std::uint8_t> image(bps, 0);
    image[0] = 0xEB;
    image[1] = 0x3C;
    image[2] = 0x90;
    std::memcpy(image.data() + 3, "MSWIN4.1", 8);
    Put16(image, 11, s.bytes_per_sector);
    image[13] = s.sectors_per_cluster;
    Put16(image, 14, s.reserved_sectors);
    image[16] = s.fats;
    Put16(image, 17, s.root_entries);
    image[21] = 0xF8;
    if (s.fat_type == 32) {
        Put32(image, 32, s.total_sectors);
        Put32(image, 36, s.sectors_per_fat);
        Put32(image, 44, s.root_cluster);
        image[66] = 0x29;
        std::memcpy(image.data() + 71, "NO NAME    ", 11);
        std::memcpy(image.data() + 82, "FAT32   ", 8);
    } else {
        // The 16-bit total at 19 is used when the count fits; otherwise it stays zero and the
        // 32-bit field at 32 holds the count, e.g. 70000 sectors.
        if (s.total_sectors < 0x10000) {
            Put16(image, 19, static_cast<std::uint16_t>(s.total_sectors));
        } else {
            Put32(image, 32, s.total_sectors);
        }
        Put16(image, 22, static_cast<std::uint16_t>(s.sectors_per_fat));
        image[38] = 0x29;
        std::memcpy(image.data() + 43, "NO NAME    ", 11);
        std::memcpy(image.data() + 54, s.fat_type == 12 ? "FAT12   " : "FAT16   ", 8);
    }
    image[510] = 0x55;
    image[511] = 0xAA;

    // For Fat12Spec this is 1 + 2 * 9 = 19, so the root starts at byte 9728 and its 224 entries
    // end at byte 16896. In FAT32 the same sum is where cluster 2's data begins.
    const std::size_t first_root_sector = s.reserved_sectors + std::size_t{s.fats} * s.sectors_per_fat;
    if (s.fat_type != 32) {
        const std::size_t root = first_root_sector * bps;
        ensure(image, root + std::size_t{s.root_entries} * kEntry);
        std::size_t slot = 0;
        // Files take slots 0 to files_before_label - 1 and the label the next slot, all bounded by
        // root_entries so they stay inside the root.
        for (int i = 0; i < s.files_before_label && slot < s.root_entries; ++i, ++slot) {
            put_entry(image, root + slot * kEntry, "FILE" + std::to_string(i) + "   TXT", 0x20);
        }
        if (!s.label.empty() && slot < s.root_entries) put_entry(image, root + slot * kEntry, s.label, 0x08);
    } else {
        const std::size_t cluster_bytes = bps * s.sectors_per_cluster;
        const std::size_t fat_start = std::size_t{s.reserved_sectors} * bps;
        for (int i = 0; i < s.root_chain; ++i) {
            const std::uint32_t cluster = s.root_cluster + static_cast<std::uint32_t>(i);
            // 0x0FFFFFFF marks the end of the chain; with chain_loops the last entry points back
            // at root_cluster instead.
            std::uint32_t next = 0x0FFFFFFF;
            if (i + 1 < s.root_chain) {
                next = cluster + 1;
            } else if (s.chain_loops) {
                next = s.root_cluster;
            }
            Put32(image, fat_start + std::size_t{cluster} * 4, next);
            // Cluster N's data lies (N - 2) clusters past the end of the FATs. For Fat32Spec,
            // cluster 2 starts at sector 32 + 2 * 540 = 1112, which is byte 569344.
            const std::size_t data = (first_root_sector + (std::size_t{cluster} - 2) * s.sectors_per_cluster) * bps;
            ensure(image, data + cluster_bytes);
            // Every 32-byte slot is filled (16 per 512-byte cluster), so no free entry ends a scan
            // early. The label replaces only slot 0 of chain index label_cluster, and -1 never
            // matches.
            for (std::size_t at = 0; at < cluster_bytes; at += kEntry) {
                if (i == s.label_cluster && at == 0 && !s.label.empty()) {
                    put_entry(image, data, s.label, 0x08);
                } else {
                    put_entry(image, data + at, "F" + std::to_string(i) + "_" + std::to_string(at / kEntry) + " BIN",
                              0x20);
                }
            }
        }
    }
    // image_sectors can only lengthen the image, never cut it.
    if (s.image_sectors != 0) ensure(image, std::size_t{s.image_sectors} * bps);
    return image;
}

FatImageSpec Fat12Spec() {
    FatImageSpec s;
    s.fat_type = 12;
    s.total_sectors = 2880;
    s.sectors_per_fat = 9;
    s.root_entries = 224;
    return s;
}

FatImageSpec Fat16Spec() {
    FatImageSpec s;
    s.fat_type = 16;
    s.total_sectors = 16384;
    s.sectors_per_fat = 64;
    s.root_entries = 512;
    s.sectors_per_cluster = 2;  // 8,150 clusters
    return s;
}

FatImageSpec Fat32Spec() {
    FatImageSpec s;
    s.fat_type = 32;
    s.reserved_sectors = 32;
    s.root_entries = 0;
    s.total_sectors = 70000;  // about 69,000 clusters of one sector
    s.sectors_per_fat = 540;
    s.root_chain = 3;
    s.label_cluster = 2;
    return s;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // trunc makes a shorter image replace a longer file. The result is false if the open or the
    // write failed.
    return static_cast<bool>(out);
}

}  // namespace pmdc_test
