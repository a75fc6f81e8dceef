// Entry names outside ASCII: read as UTF-8 for the listing, the look-ups and the extraction,
// whatever locale the process has (it selects none); an unflagged name that is not UTF-8 is read
// as CP437, and a flagged one that is not UTF-8 is a read error of its entry.
#include <algorithm>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "tools/zip_records.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::test {
namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;

struct NameCase {
    const char* label;
    std::string name;  // as recorded in the archive
    bool utf8_flag;
    bool readable;
    std::string listed;  // the name in UTF-8, when readable
};

class EntryNames : public ::testing::TestWithParam<NameCase> {
protected:
    void SetUp() override {
        tools::PackageSpec spec;
        spec.raw_entries = {{"Version.txt", "1.0\n", tools::EntryKind::File, 0},
                            {GetParam().name, "content of the entry", tools::EntryKind::File, 0},
                            {"after.txt", "after", tools::EntryKind::File, 0}};
        package_ = build_package(scratch_, spec);
        std::string error;
        if (GetParam().utf8_flag) {
            ASSERT_TRUE(tools::set_entry_flags(package_, GetParam().name, kUtf8NameFlag, error)) << error;
        }
        fs::create_directory(scratch_ / "out");
    }
    ScratchFolder scratch_;
    fs::path package_;
};

TEST_P(EntryNames, AreListedLookedUpAndExtractedAsUtf8OrRefusedByPosition) {
    const NameCase& c = GetParam();
    InstalledPackage installed(package_);
    PackageListing listing = list_package_files();
    std::string failed_entry;
    const ExtractError extracted = extract_package((scratch_ / "out").string(), &failed_entry);
    if (c.readable) {
        EXPECT_FALSE(listing.entry_failed) << listing.entry_error;
        EXPECT_EQ(listing.names, (std::vector<std::string>{"Version.txt", c.listed, "after.txt"}));
        ASSERT_EQ(extracted, ExtractError::Success) << failed_entry;
        EXPECT_EQ(read_file(scratch_ / "out" / c.listed), "content of the entry");
        EXPECT_EQ(read_file(scratch_ / "out/after.txt"), "after");

        const int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
        std::string error;
        auto archive = PayloadArchive::open(fd, error);
        ASSERT_NE(archive, nullptr) << error;
        std::string content;
        EXPECT_EQ(archive->read_entry(c.listed, content, error), PayloadArchive::ReadStatus::Ok) << error;
        EXPECT_EQ(content, "content of the entry");
        ::close(fd);
    } else {
        // Never an empty or a garbled name: the listing fails, and the extraction names the
        // entry's position before it writes anything.
        EXPECT_TRUE(listing.entry_failed);
        EXPECT_TRUE(listing.names.empty());
        EXPECT_NE(listing.entry_error.find("entry 2 of the archive"), std::string::npos) << listing.entry_error;
        EXPECT_EQ(extracted, ExtractError::FailToExtract);
        EXPECT_EQ(failed_entry, "entry 2 of the archive");
        EXPECT_TRUE(fs::is_empty(scratch_ / "out"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNames,
    ::testing::Values(NameCase{"FlaggedJapaneseInAFolder", "表だよ/一覧表.txt", true, true, "表だよ/一覧表.txt"},
                      NameCase{"FlaggedChinese", "你好.txt", true, true, "你好.txt"},
                      // Tools that write UTF-8 without the flag: the bytes are taken as they are.
                      NameCase{"UnflaggedUtf8", "Grüße.txt", false, true, "Grüße.txt"},
                      // The format's default code page: CP437's "ü" (0x81) and "ß" (0xE1) are not UTF-8.
                      NameCase{"UnflaggedCp437InAFolder",
                               "M\x81ller/Stra\xe1"
                               "e.txt",
                               false, true, "Müller/Straße.txt"},
                      NameCase{"FlaggedButNotUtf8", "bad\xC3(.txt", true, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A name that readers of the archive do not all take alike is never listed, looked up or
// extracted: a backslash is a folder separator to the archive reader in a name written on
// Windows (MS-DOS host, as the builder writes the entries) and a part of the name to unzip and
// python. The listing and the look-up give the reason; the extraction names the entry and
// writes nothing, also where the entry comes after others.
struct UnkeptNameCase {
    const char* label;
    std::vector<tools::RawEntry> entries;  // after "Version.txt"
    const char* failed_entry;              // as the extraction names it
    const char* reason;
};

class UnkeptNames : public ::testing::TestWithParam<UnkeptNameCase> {};

TEST_P(UnkeptNames, AreNeitherListedNorLookedUpNorExtracted) {
    const UnkeptNameCase& c = GetParam();
    ScratchFolder scratch;
    tools::PackageSpec spec;
    spec.raw_entries = {{"Version.txt", "1.0\n", tools::EntryKind::File, 0}};
    spec.raw_entries.insert(spec.raw_entries.end(), c.entries.begin(), c.entries.end());
    const fs::path package = build_package(scratch, spec);
    InstalledPackage installed(package);

    PackageListing listing = list_package_files();
    EXPECT_TRUE(listing.entry_failed);
    EXPECT_TRUE(listing.names.empty());
    EXPECT_EQ(listing.entry_error, c.reason);

    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    std::string error;
    auto archive = PayloadArchive::open(fd, error);
    ASSERT_NE(archive, nullptr) << error;
    std::string content;
    EXPECT_EQ(archive->read_entry("Version.txt", content, error), PayloadArchive::ReadStatus::Ok) << error;
    // Neither under the name nor under the name the archive reader makes of it.
    for (const tools::RawEntry& entry : c.entries) {
        if (entry.name.find('\\') == std::string::npos) continue;
        std::string slashed = entry.name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        for (const std::string& name : {entry.name, slashed}) {
            EXPECT_NE(archive->read_entry(name, content, error), PayloadArchive::ReadStatus::Ok) << name;
        }
    }
    ::close(fd);

    fs::create_directory(scratch / "out");
    std::string failed_entry;
    EXPECT_EQ(extract_package((scratch / "out").string(), &failed_entry), ExtractError::FailToExtract);
    EXPECT_EQ(failed_entry, c.failed_entry);
    EXPECT_TRUE(fs::is_empty(scratch / "out"));
}

const char kBackslashReason[] =
    "The name of entry 2 of the archive holds a backslash, which some readers of the archive take for a folder "
    "separator and others for a part of the name";

INSTANTIATE_TEST_SUITE_P(
    Names, UnkeptNames,
    ::testing::Values(
        UnkeptNameCase{"BackslashesAsWindowsWritesThem",
                       {{"win\\dir\\file.txt", "from windows", tools::EntryKind::File, 0}},
                       "win\\\\dir\\\\file.txt",
                       kBackslashReason},
        UnkeptNameCase{
            "BackslashInAFolderName",
            {{"win\\dir/", "", tools::EntryKind::Folder, 0}, {"win\\dir/file.txt", "f", tools::EntryKind::File, 0}},
            "win\\\\dir/",
            kBackslashReason},
        // Unix host: the archive reader keeps it as a part of the name.
        UnkeptNameCase{"BackslashWithUnixMode",
                       {{"d\\b.txt", "unix", tools::EntryKind::File, 0100644}},
                       "d\\\\b.txt",
                       kBackslashReason},
        // After a name that is kept; the first of two that are not is the one named.
        UnkeptNameCase{"BackslashAfterAKeptName",
                       {{"kept.txt", "k", tools::EntryKind::File, 0},
                        {"a\\b", "y", tools::EntryKind::File, 0},
                        {"c\\d", "z", tools::EntryKind::File, 0}},
                       "a\\\\b",
                       "The name of entry 3 of the archive holds a backslash, which some readers of the archive take "
                       "for a folder separator and others for a part of the name"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vk::test
