/*
 * Tests pmdc::ProbeFATVolumeLabel on images built by BuildFatImage and read through an in-memory
 * VolumeSource. It also tests pmdc::ReadVolumeLabel on a missing path and on images made by
 * mkfs.fat. Table rows start from a valid spec, corrupt bytes of the built image and state the
 * expected result, where an empty string means no label. Every label expected is the 11-byte
 * blank-padded name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "PMDataCollector/fat_label.h"
#include "fat_image.h"

namespace {

using pmdc_test::FatImageSpec;

// Serves reads from a byte vector and counts them, so a test can check how often the probe reads.
class MemorySource final : public pmdc::VolumeSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    long ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        ++reads;
        // Offsets at or past the end give 0 bytes, and reads crossing the end are cut short: 300
        // bytes asked at offset 200 of a 300-byte image give 100.
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<long>(n);
    }
    int reads = 0;

private:
    std::vector<std::uint8_t> bytes_;
};

std::string probe(std::vector<std::uint8_t> image) {
    MemorySource source(std::move(image));
    return pmdc::ProbeFATVolumeLabel(source);
}

const std::string kLabel = "SECUPD     ";

TEST(FatLabelProbe, FindsTheLabelOfEachFatKind) {
    EXPECT_EQ(probe(pmdc_test::BuildFatImage(pmdc_test::Fat12Spec())), kLabel);
    EXPECT_EQ(probe(pmdc_test::BuildFatImage(pmdc_test::Fat16Spec())), kLabel);
    EXPECT_EQ(probe(pmdc_test::BuildFatImage(pmdc_test::Fat32Spec())), kLabel);
}

// One table row: spec builds a valid image, patch corrupts it, and expected is the probe's answer.
struct BadCase {
    const char* name;
    std::function<FatImageSpec()> spec;
    std::function<void(std::vector<std::uint8_t>&)> patch;
    std::string expected;
};

void no_patch(std::vector<std::uint8_t>&) {}

class FatLabelTable : public ::testing::TestWithParam<BadCase> {};

// Each row builds its image fresh, so no patch carries over to another row.
TEST_P(FatLabelTable, Probe) {
    auto image = pmdc_test::BuildFatImage(GetParam().spec());
    GetParam().patch(image);
    EXPECT_EQ(probe(image), GetParam().expected);
}

// Builds a Fat32Spec whose root chain has length clusters from cluster 2, with the label in slot 0
// of chain index label_at (-1 for none). The table expects a label at index 98 of 99 to be found
// and one at index 99 of 100 to be missed. fat32_next_cluster_one sets the FAT entry of cluster 2,
// at byte 32 * 512 + 2 * 4, to 1, leaving the label in cluster 3 unreachable.
FatImageSpec fat32_chain(int length, int label_at, bool loops = false) {
    auto s = pmdc_test::Fat32Spec();
    s.root_chain = length;
    s.label_cluster = label_at;
    s.chain_loops = loops;
    return s;
}

// Fat16Spec's overhead is 1 reserved + 2 * 64 FAT + 512 * 32 / 512 root = 161 sectors, so a total
// of 161 leaves no data clusters. In Fat12Spec the root starts at 19 * 512 and the label, after
// two files, is in the third slot, which a cut at 19 * 512 + 40 removes. msdos_signature turns
// "FAT16   " into "MSDOS   " and still expects the label.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatLabelTable,
    ::testing::Values(
        BadCase{"no_signature", pmdc_test::Fat16Spec, [](auto& i) { std::memcpy(i.data() + 54, "EXT4    ", 8); }, ""},
        BadCase{"msdos_signature", pmdc_test::Fat16Spec, [](auto& i) { std::memcpy(i.data() + 54, "MSDOS", 5); },
                kLabel},
        BadCase{"bytes_per_sector_zero", pmdc_test::Fat16Spec, [](auto& i) { pmdc_test::Put16(i, 11, 0); }, ""},
        BadCase{"bytes_per_sector_513", pmdc_test::Fat16Spec, [](auto& i) { pmdc_test::Put16(i, 11, 513); }, ""},
        BadCase{"bytes_per_sector_8192", pmdc_test::Fat16Spec, [](auto& i) { pmdc_test::Put16(i, 11, 8192); }, ""},
        BadCase{"sectors_per_cluster_zero", pmdc_test::Fat16Spec, [](auto& i) { i[13] = 0; }, ""},
        BadCase{"sectors_per_cluster_three", pmdc_test::Fat16Spec, [](auto& i) { i[13] = 3; }, ""},
        BadCase{"sectors_per_cluster_255", pmdc_test::Fat16Spec, [](auto& i) { i[13] = 255; }, ""},
        BadCase{"total_below_overhead", pmdc_test::Fat16Spec, [](auto& i) { pmdc_test::Put16(i, 19, 100); }, ""},
        BadCase{"total_equal_to_overhead", pmdc_test::Fat16Spec, [](auto& i) { pmdc_test::Put16(i, 19, 161); }, ""},
        BadCase{"huge_root_entry_count", pmdc_test::Fat12Spec, [](auto& i) { pmdc_test::Put16(i, 17, 0xFFFF); }, ""},
        BadCase{"label_after_end_marker",
                [] {
                    // With no files before it, the label takes slot 0, which the patch then moves
                    // to slot 1.
                    auto s = pmdc_test::Fat12Spec();
                    s.files_before_label = 0;
                    return s;
                },
                [](auto& i) {
                    // An empty entry in front of the label ends the scan.
                    const std::size_t root = 19 * 512;
                    std::memmove(i.data() + root + 32, i.data() + root, 32);
                    std::memset(i.data() + root, 0, 32);
                },
                ""},
        BadCase{"blank_padded_label_kept", pmdc_test::Fat12Spec, no_patch, kLabel},
        BadCase{"fat32_root_cluster_zero", pmdc_test::Fat32Spec, [](auto& i) { pmdc_test::Put32(i, 44, 0); }, ""},
        BadCase{"fat32_root_cluster_one", pmdc_test::Fat32Spec, [](auto& i) { pmdc_test::Put32(i, 44, 1); }, ""},
        BadCase{"fat32_root_cluster_beyond_volume", pmdc_test::Fat32Spec,
                [](auto& i) { pmdc_test::Put32(i, 44, 0x0FFFFFF0); }, ""},
        BadCase{"fat32_label_in_99th_cluster", [] { return fat32_chain(99, 98); }, no_patch, kLabel},
        BadCase{"fat32_label_beyond_99_clusters", [] { return fat32_chain(100, 99); }, no_patch, ""},
        BadCase{"fat32_chain_loop", [] { return fat32_chain(3, -1, true); }, no_patch, ""},
        BadCase{"fat32_next_cluster_one", [] { return fat32_chain(2, 1); },
                [](auto& i) { pmdc_test::Put32(i, 32 * 512 + 2 * 4, 1); }, ""},
        BadCase{"truncated_boot_sector", pmdc_test::Fat16Spec, [](auto& i) { i.resize(300); }, ""},
        BadCase{"truncated_root_directory", pmdc_test::Fat12Spec, [](auto& i) { i.resize(19 * 512 + 40); }, ""},
        BadCase{"truncated_fat32_cluster", pmdc_test::Fat32Spec, [](auto& i) { i.resize(i.size() - 100); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A Fat12Spec image ends at byte 16896 with its root directory, and the test expects a single
// read, so the root must be served from the same read as the boot sector.
TEST(FatLabelProbe, ReadsTheHeadOnceForRangesWithinIt) {
    MemorySource source(pmdc_test::BuildFatImage(pmdc_test::Fat12Spec()));
    EXPECT_EQ(pmdc::ProbeFATVolumeLabel(source), kLabel);
    EXPECT_EQ(source.reads, 1);
}

TEST(FatLabelProbe, MissingDeviceHasNoLabel) { EXPECT_EQ(pmdc::ReadVolumeLabel("/nonexistent/device"), ""); }

// Images made by the real mkfs.fat agree with the probe.
TEST(FatLabelProbe, AgreesWithMkfsFat) {
    // The process id in the folder name keeps concurrent runs from sharing images.
    const auto dir = std::filesystem::temp_directory_path() / ("fat-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Kind {
        const char* fat;
        const char* kib;
    };
    // The sizes are KiB counts for mkfs.fat; 1440 KiB matches the 2880 sectors of Fat12Spec.
    for (const Kind kind : {Kind{"12", "1440"}, Kind{"16", "16384"}, Kind{"32", "40000"}}) {
        const std::string image = (dir / (std::string("fat") + kind.fat + ".img")).string();
        // -C creates the image file, -F picks the FAT kind and -n sets the label, which comes back
        // blank-padded to 11 bytes. Output is discarded, so a failure shows only in the exit
        // status.
        const std::string command =
            std::string("mkfs.fat -C -F ") + kind.fat + " -n SECUPD '" + image + "' " + kind.kib + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(pmdc::ReadVolumeLabel(image), kLabel) << "FAT" << kind.fat;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
