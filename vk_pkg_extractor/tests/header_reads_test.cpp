// Reading the local headers: through one read-ahead buffer, so that opening an archive of many
// small entries costs a few reads of the package, not one or two per entry.
#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "read_ahead.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::test {
namespace {

// The read system calls this process has made so far (the kernel's own count).
long read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

// The byte that the test file holds at `offset`: no two neighbouring 64 KiB stretches alike.
unsigned char byte_at(std::uint64_t offset) { return static_cast<unsigned char>((offset * 7 + offset / 65521) & 0xff); }

constexpr std::size_t kFileSize = 3 * 1024 * 1024;

struct View {
    std::uint64_t offset;
    std::size_t size;
    std::size_t expected;  // bytes the view must give
};

struct ReadAheadCase {
    const char* label;
    off_t window_start;
    std::vector<View> views;
    std::size_t most_reads;  // reads the views may take at most
};

class ReadAheadViews : public ::testing::TestWithParam<ReadAheadCase> {};

TEST_P(ReadAheadViews, GiveTheWindowsBytesInFewReads) {
    ScratchFolder scratch;
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(byte_at(i));
    write_file(scratch / "file", content);
    const UniqueFd fd(::open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    detail::FileWindow window;
    window.descriptor = fd.get();
    window.start = GetParam().window_start;
    window.end = static_cast<off_t>(kFileSize);
    detail::ReadAhead reader(window);
    for (const View& view : GetParam().views) {
        const unsigned char* bytes = nullptr;
        const std::size_t got = reader.view(view.offset, view.size, bytes);
        ASSERT_EQ(got, view.expected) << "view at " << view.offset;
        for (std::size_t i = 0; i < got; ++i) {
            ASSERT_EQ(bytes[i], byte_at(static_cast<std::uint64_t>(window.start) + view.offset + i))
                << "view at " << view.offset << ", byte " << i;
        }
    }
    EXPECT_LE(reader.reads(), GetParam().most_reads);
}

// Views of 60 bytes every 100 bytes from `from` on, as the local headers of small entries stand.
std::vector<View> headers_in_order(std::uint64_t from, std::size_t count) {
    std::vector<View> views;
    for (std::size_t i = 0; i < count; ++i) views.push_back({from + i * 100, 60, 60});
    return views;
}

INSTANTIATE_TEST_SUITE_P(
    Views, ReadAheadViews,
    ::testing::Values(
        // 2 MB of small headers: reads grow from 64 KiB to 1 MiB while they follow each other.
        ReadAheadCase{"SmallViewsInOrder", 0, headers_in_order(0, 20000), 6},
        ReadAheadCase{"ViewAcrossTheBuffersEnd", 0, {{0, 30, 30}, {65536 - 10, 30, 30}, {65536 + 20, 30, 30}}, 2},
        ReadAheadCase{"ViewWhollyInsideAfterAJump", 0, {{2000000, 10, 10}, {2000100, 1000, 1000}}, 1},
        ReadAheadCase{"BackwardsJumps", 0, {{100000, 10, 10}, {50, 10, 10}, {99990, 30, 30}}, 3},
        ReadAheadCase{"ViewLargerThanAReadAhead", 0, {{10, 300000, 300000}, {200000, 50, 50}}, 1},
        ReadAheadCase{
            "WindowsEndCutsTheView", 0, {{kFileSize - 5, 30, 5}, {kFileSize, 1, 0}, {kFileSize + 9, 1, 0}}, 1},
        ReadAheadCase{"OffsetsCountFromTheWindowsStart", 4097, {{0, 40, 40}, {kFileSize - 4097 - 8, 16, 8}}, 2}),
    [](const auto& info) { return std::string(info.param.label); });

// Opening an archive checks each entry's local header against the central directory: the
// headers of 2,000 small entries cost a few reads of the package, not two or three each.
TEST(LocalHeaderReads, OpeningManySmallEntriesReadsThePackageAFewTimes) {
    ScratchFolder scratch;
    constexpr std::size_t kEntries = 2000;
    tools::PackageSpec spec;
    for (std::size_t i = 0; i < kEntries; ++i) {
        spec.raw_entries.push_back({"folder" + std::to_string(i % 7) + "/file_" + std::to_string(i) + ".txt",
                                    "entry " + std::to_string(i) + "\n", tools::EntryKind::File, 0});
    }
    const fs::path package = build_package(scratch, spec);
    const UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const long before = read_calls();
    ASSERT_GE(before, 0);
    std::string error;
    const std::unique_ptr<PayloadArchive> archive = PayloadArchive::open(fd.get(), error);
    const long reads = read_calls() - before;
    ASSERT_TRUE(archive) << error;
    std::vector<std::string> names;
    ASSERT_TRUE(archive->entry_names(names, error)) << error;
    EXPECT_EQ(names.size(), kEntries);
    EXPECT_LE(reads, 60) << "reads of the package to open an archive of " << kEntries << " entries";
}

}  // namespace
}  // namespace vk::test
