// The record editors refuse, with the reason, records whose lengths run past the package,
// instead of reading or writing outside it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tools/package_builder.h"
#include "tools/zip_records.h"

namespace vk::tools {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RecordEditors : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vk_zip_records_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        PackageSpec spec;
        spec.raw_entries = {{"first.txt", "one", EntryKind::File, 0}, {"last.bin", "12345", EntryKind::File, 0}};
        spec.zip64 = true;
        package_ = folder_ / "package.bin";
        std::string error;
        ASSERT_TRUE(build_package(spec, package_, error)) << error;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Sets the extra-field length of the central header named `name` (the last entry's, so
    // that a long one runs past the end records).
    void set_central_extra_length(const std::string& name, std::uint16_t length) {
        std::string b = read_bytes(package_);
        const std::size_t at = b.rfind(name);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(b.compare(at - 46, 4, "PK\1\2"), 0);
        b[at - 46 + 30] = static_cast<char>(length & 0xFF);
        b[at - 46 + 31] = static_cast<char>(length >> 8);
        write_bytes(package_, b);
    }

    fs::path folder_;
    fs::path package_;
};

TEST_F(RecordEditors, ReversingADirectoryLargerThanWhatPrecedesItFails) {
    DirectoryRecords records;
    std::string error;
    ASSERT_TRUE(read_directory_records(package_, records, error)) << error;
    records.directory_size = fs::file_size(package_);
    ASSERT_TRUE(write_directory_records(package_, records, error)) << error;
    const std::string before = read_bytes(package_);
    EXPECT_FALSE(reverse_central_directory(package_, error));
    EXPECT_NE(error.find("more than the"), std::string::npos) << error;
    EXPECT_EQ(read_bytes(package_), before);
}

// The last central header's own lengths must end where the directory ends: one that runs past
// it (into the end records, or past the package) is refused and nothing is written.
TEST_F(RecordEditors, ReversingADirectoryWhoseLastHeaderRunsPastItsEndFails) {
    struct Case {
        const char* what;
        std::uint16_t extra_length;  // of the last central header ("last.bin")
        bool reversed;
    };
    const Case cases[] = {
        {"header as written", 0, true},
        {"header 20 bytes past the directory", 20, false},
        {"header past the package", 0xFFFF, false},
    };
    const std::string built = read_bytes(package_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(package_, built);
        if (c.extra_length != 0) {
            // Grows the header's extra fields by the case's length over what the writer wrote.
            const std::size_t at = built.rfind("last.bin") - 46;
            const auto written = static_cast<std::uint16_t>(static_cast<unsigned char>(built[at + 30]) |
                                                            static_cast<unsigned char>(built[at + 31]) << 8);
            set_central_extra_length("last.bin",
                                     static_cast<std::uint16_t>(std::min<unsigned>(0xFFFF, written + c.extra_length)));
        }
        const std::string before = read_bytes(package_);
        std::string error;
        EXPECT_EQ(reverse_central_directory(package_, error), c.reversed) << error;
        const std::string after = read_bytes(package_);
        if (c.reversed) {
            EXPECT_LT(after.rfind("last.bin"), after.rfind("first.txt"));
            continue;
        }
        EXPECT_NE(error.find("bytes left of the directory"), std::string::npos) << error;
        EXPECT_EQ(after, before);
    }
}

TEST_F(RecordEditors, DeclaringASizeThroughExtraFieldsPastTheEndFails) {
    set_central_extra_length("last.bin", 0xFFFF);
    const std::string before = read_bytes(package_);
    std::string error;
    EXPECT_FALSE(declare_entry_size(package_, "last.bin", 1000, error));
    EXPECT_NE(error.find("run past the end of the package"), std::string::npos) << error;
    EXPECT_EQ(read_bytes(package_), before);
}

TEST_F(RecordEditors, DeclaringASizeStillWorksOnSoundRecords) {
    std::string error;
    EXPECT_TRUE(declare_entry_size(package_, "last.bin", 1000, error)) << error;
}

}  // namespace
}  // namespace vk::tools
