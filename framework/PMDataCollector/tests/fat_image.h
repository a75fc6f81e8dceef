// Builds small FAT12/16/32 images for the label probe's tests and fuzz seeds. The image
// holds the boot sector, the FATs and the root directory (or the FAT32 root chain); the
// data area beyond them is left out unless `image_sectors` asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pmdc_test {

struct FatImageSpec {
    int fat_type = 16;  // 12, 16 or 32
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint16_t reserved_sectors = 1;
    std::uint8_t fats = 2;
    std::uint16_t root_entries = 512;  // 0 for FAT32
    std::uint32_t total_sectors = 8192;
    std::uint32_t sectors_per_fat = 32;
    std::string label = "SECUPD     ";  // 11 bytes; empty: no label entry
    int files_before_label = 2;         // ordinary entries before the label (FAT12/16)
    // FAT32: length of the root directory chain and the chain index of the cluster that
    // holds the label (-1: none); every other cluster of the chain is full of files.
    int root_chain = 1;
    int label_cluster = 0;
    std::uint32_t root_cluster = 2;
    bool chain_loops = false;         // the last root cluster points back at the first
    std::uint32_t image_sectors = 0;  // 0: just what the probe needs
};

std::vector<std::uint8_t> BuildFatImage(const FatImageSpec& spec);

// Specs of a valid volume of each kind, labelled SECUPD.
FatImageSpec Fat12Spec();
FatImageSpec Fat16Spec();
FatImageSpec Fat32Spec();

void Put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value);
void Put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace pmdc_test
