// Writes the fuzz seeds of the disk fuzz target: FAT images of each kind and a QBXCtrl.xml.
#include <cstdio>
#include <string>

#include "fat_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    auto fat32 = pmdc_test::Fat32Spec();
    fat32.sectors_per_fat = 1;  // the probe does not check the FAT's size; keeps the seed small
    fat32.root_chain = 2;
    fat32.label_cluster = 1;
    const std::pair<const char*, pmdc_test::FatImageSpec> images[] = {
        {"fat12", pmdc_test::Fat12Spec()}, {"fat16", pmdc_test::Fat16Spec()}, {"fat32", fat32}};
    for (const auto& [name, spec] : images) {
        auto image = pmdc_test::BuildFatImage(spec);
        image.insert(image.begin(), 0);
        if (!pmdc_test::WriteFile(folder + "/" + name, image)) return 1;
    }
    const std::string qbx =
        "\x01<QBX>\n<ALLOW_UPDATES>YES</ALLOW_UPDATES>\n<allow_bios_update>no</allow_bios_update>\n</QBX>\n";
    if (!pmdc_test::WriteFile(folder + "/qbxctrl", std::vector<std::uint8_t>(qbx.begin(), qbx.end()))) return 1;
    return 0;
}
