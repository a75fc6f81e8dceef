// Opening the payload archive through PACKAGE_FILE: both offset conventions, Zip64 records,
// damaged packages, entry lookup and listing.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "package_fixture.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::test {
namespace {

// Returns the names of sample_payload in the order the builder writes them, which
// ListsEveryEntryInArchiveOrder compares with the listing; this relies on entries reaching the
// archive in the map's order.
std::vector<std::string> sample_names() {
    std::vector<std::string> names;
    for (const auto& [name, content] : sample_payload()) names.push_back(name);
    return names;  // the builder writes names sorted, as std::map orders them
}

// One package layout: whether the central directory's offsets count from the archive's start or
// from the package's, and whether Zip64 records are written; label becomes the test instance's
// name.
struct LayoutCase {
    const char* label;
    bool offsets_from_archive;
    bool zip64;
};

class ArchiveLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    // Each test of the suite gets its own package built from sample_payload with this case's
    // offset convention and Zip64 choice, in a scratch folder that lives as long as the test.
    void SetUp() override {
        write_payload(scratch_ / "payload", sample_payload());
        tools::PackageSpec spec;
        spec.payload = scratch_ / "payload";
        spec.offsets_from_archive = GetParam().offsets_from_archive;
        spec.zip64 = GetParam().zip64;
        package_ = build_package(scratch_, spec);
    }
    ScratchFolder scratch_;
    fs::path package_;
};

// InstalledPackage is held for the whole test so that list_package_files reads this package; the
// listing must succeed, report no failed entry and give the names in the builder's sorted order.
TEST_P(ArchiveLayout, ListsEveryEntryInArchiveOrder) {
    InstalledPackage installed(package_);
    PackageListing listing = list_package_files();
    EXPECT_EQ(listing.error, ExtractError::Success);
    EXPECT_FALSE(listing.entry_failed) << listing.entry_error;
    EXPECT_EQ(listing.names, sample_names());
}

TEST_P(ArchiveLayout, ExtractsEveryEntryWithItsContent) {
    InstalledPackage installed(package_);
    fs::create_directory(scratch_ / "out");
    ASSERT_EQ(extract_package((scratch_ / "out").string()), ExtractError::Success);
    for (const auto& [name, content] : sample_payload()) {
        // Names ending in '/' are directory entries and must come out as folders; every other
        // entry must come out as a file holding exactly its payload bytes.
        if (name.back() == '/') {
            EXPECT_TRUE(fs::is_directory(scratch_ / "out" / name)) << name;
        } else {
            EXPECT_EQ(read_file(scratch_ / "out" / name), content) << name;
        }
    }
}

TEST_P(ArchiveLayout, ReadsVersionTxtAndAddsUpSizes) {
    // Opened here rather than through the package record, so the test owns the descriptor and can
    // check its file position before closing it.
    int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
    std::string error;
    auto archive = PayloadArchive::open(fd, error);
    ASSERT_NE(archive, nullptr) << error;
    std::string content;
    EXPECT_EQ(archive->read_entry("Version.txt", content, error), PayloadArchive::ReadStatus::Ok) << error;
    EXPECT_EQ(content, "1.2.3\n");
    // The expected total is the plain sum of payload byte counts, with directory entries adding
    // their empty content, which is zero.
    std::uint64_t expected = 0;
    for (const auto& [name, data] : sample_payload()) expected += data.size();
    EXPECT_EQ(archive->total_uncompressed_size(), expected);
    // The archive is read with positioned reads only: the shared file position never moves.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
}

// Every ArchiveLayout test runs once per case; the lambda turns the label into the instance's
// name, so each label must be a valid test name.
INSTANTIATE_TEST_SUITE_P(Layouts, ArchiveLayout,
                         ::testing::Values(LayoutCase{"OffsetsFromPackage", false, false},
                                           LayoutCase{"OffsetsFromArchive", true, false},
                                           LayoutCase{"Zip64OffsetsFromPackage", false, true},
                                           LayoutCase{"Zip64OffsetsFromArchive", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The payload holds only a name that differs from Version.txt in case and a Version.txt inside a
// folder, so an exact lookup of Version.txt must find nothing.
TEST(ArchiveLookup, EntryNamesAreMatchedCaseSensitively) {
    ScratchFolder scratch;
    write_payload(scratch / "payload", {{"version.TXT", "wrong case"}, {"sub/Version.txt", "nested"}});
    tools::PackageSpec spec;
    spec.payload = scratch / "payload";
    fs::path package = build_package(scratch, spec);
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    std::string error;
    auto archive = PayloadArchive::open(fd, error);
    ASSERT_NE(archive, nullptr) << error;
    // Seeded so the next check can show that a NotFound lookup leaves the output string as it was.
    std::string content = "untouched";
    EXPECT_EQ(archive->read_entry("Version.txt", content, error), PayloadArchive::ReadStatus::NotFound);
    EXPECT_EQ(content, "untouched");
    // The full path with its folder is the entry's exact name, so this lookup succeeds and
    // replaces the content.
    EXPECT_EQ(archive->read_entry("sub/Version.txt", content, error), PayloadArchive::ReadStatus::Ok);
    EXPECT_EQ(content, "nested");
    ::close(fd);
}

// python's zipfile compresses an empty entry with LZMA like any other (a stream that holds only
// its end mark): it is read and extracted as the nothing it declares, among entries with content,
// never taken for damage.
TEST(ArchiveLookup, EmptyLzmaEntriesAreReadAsNothing) {
    ScratchFolder scratch;
    const fs::path package = scratch / "lzma.zip";
    // The script writes three LZMA entries: two empty ones, before and after the one with content,
    // and one of those two inside the l64 folder.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA) as z:\n"
        "    for name, content in [('empty.txt', b''), ('Version.txt', b'2.0\\n'), ('l64/empty.cfg', b'')]:\n"
        "        z.writestr(name, content)\n";
    write_file(scratch / "write.py", script);
    // std::system returns 0 only when python3 ran and the script exited with 0, so the test needs
    // python3 on the PATH; any other result stops the test before the archive is touched.
    ASSERT_EQ(std::system(("python3 " + (scratch / "write.py").string() + " " + package.string()).c_str()), 0);
    InstalledPackage installed(package);

    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    std::string error;
    auto archive = PayloadArchive::open(fd, error);
    ASSERT_NE(archive, nullptr) << error;
    // Each entry, empty or not, must read as Ok with exactly its content; the seeded "untouched"
    // shows that an empty entry really replaces the string with nothing.
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"empty.txt", ""}, {"Version.txt", "2.0\n"}, {"l64/empty.cfg", ""}}) {
        std::string content = "untouched";
        EXPECT_EQ(archive->read_entry(name, content, error), PayloadArchive::ReadStatus::Ok) << name << ": " << error;
        EXPECT_EQ(content, expected) << name;
    }
    ::close(fd);

    fs::create_directory(scratch / "out");
    ExtractFailure failure;
    // failure.entry names the entry that stopped the extraction; it is printed only when the
    // assertion fails.
    ASSERT_EQ(extract_package((scratch / "out").string(), &failure), ExtractError::Success) << failure.entry.text();
    EXPECT_EQ(read_file(scratch / "out/Version.txt"), "2.0\n");
    // Both empty entries must exist as regular files of size 0, including the one that extraction
    // placed under l64.
    EXPECT_TRUE(fs::is_regular_file(scratch / "out/empty.txt"));
    EXPECT_EQ(fs::file_size(scratch / "out/empty.txt"), 0u);
    EXPECT_EQ(fs::file_size(scratch / "out/l64/empty.cfg"), 0u);
}

// The index of the archive is kept for later opens of the same file; another file behind the
// same descriptor number, or the same file rewritten in place, is indexed anew.
TEST(ArchiveLookup, IndexBelongsToTheFileItWasReadFrom) {
    ScratchFolder scratch;
    write_payload(scratch / "payload-a", {{"Version.txt", "1.0.0\n"}, {"only-a.txt", "a"}});
    write_payload(scratch / "payload-b", {{"Version.txt", "22.0.0\n"}, {"only-b.txt", "bbbb"}});
    tools::PackageSpec spec;
    spec.payload = scratch / "payload-a";
    const fs::path a = build_package(scratch, spec, "a.BIN");
    spec.payload = scratch / "payload-b";
    const fs::path b = build_package(scratch, spec, "b.BIN");
    const fs::path rewritten = scratch / "rewritten.BIN";
    fs::copy_file(a, rewritten);

    // Package a: "1.0.0\n" and "a"; package b: "22.0.0\n" and "bbbb".
    const auto expect_archive = [](int fd, const std::string& version, const std::vector<std::string>& names,
                                   std::uint64_t total, const char* step) {
        std::string error;
        auto archive = PayloadArchive::open(fd, error);
        ASSERT_NE(archive, nullptr) << step << ": " << error;
        std::vector<std::string> listed;
        ASSERT_TRUE(archive->entry_names(listed, error)) << step << ": " << error;
        EXPECT_EQ(listed, names) << step;
        std::string content;
        EXPECT_EQ(archive->read_entry("Version.txt", content, error), PayloadArchive::ReadStatus::Ok) << step;
        EXPECT_EQ(content, version) << step;
        EXPECT_EQ(archive->total_uncompressed_size(), total) << step;
    };
    // The totals follow from the contents: a has 6 bytes of "1.0.0\n" plus 1 of "a", which is 7; b
    // has 7 bytes of "22.0.0\n" plus 4 of "bbbb", which is 11.
    const std::vector<std::string> names_a = {"Version.txt", "only-a.txt"};
    const std::vector<std::string> names_b = {"Version.txt", "only-b.txt"};

    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    expect_archive(fd, "1.0.0\n", names_a, 7, "first open");
    // Second open of the unchanged file, where the kept index may be reused; the results must
    // match the first open.
    expect_archive(fd, "1.0.0\n", names_a, 7, "same file again");

    const int other = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // dup2 puts b's open file behind fd's number, so an index kept by descriptor number alone
    // would show a's entries here.
    ASSERT_EQ(::dup2(other, fd), fd);
    ::close(other);
    expect_archive(fd, "22.0.0\n", names_b, 11, "other file, same descriptor number");

    const int in_place = ::open(rewritten.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in_place, 0);
    ASSERT_EQ(::dup2(in_place, fd), fd);
    ::close(in_place);
    // rewritten starts as a byte copy of a, so it must show a's entries even though it is a
    // different file.
    expect_archive(fd, "1.0.0\n", names_a, 7, "copy of the first file");
    {
        // Truncates and refills the same file with b's bytes while fd still refers to it; the next
        // open must notice the change and show b's index instead of reusing the one just read.
        std::ofstream out(rewritten, std::ios::binary | std::ios::trunc);
        out << read_file(b);
    }
    expect_archive(fd, "22.0.0\n", names_b, 11, "file rewritten in place");
    ::close(fd);
}

// The readers name the default time zone in TZ while they are open (a speed-up); afterwards
// the environment is as it was, so nothing started later inherits the setting.
TEST(ArchiveLookup, TimeZoneEnvironmentIsAsBeforeOnceTheReadersClose) {
    ScratchFolder scratch;
    write_payload(scratch / "payload", sample_payload());
    tools::PackageSpec spec;
    spec.payload = scratch / "payload";
    const fs::path package = build_package(scratch, spec);
    // The pointer from getenv may be invalidated by the setenv and unsetenv calls below, so its
    // value is copied into saved and restored at the end.
    const char* before = std::getenv("TZ");
    const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;

    // Three starting states: TZ absent, set to a zone, and set but empty; the readers must leave
    // each one exactly as they found it.
    for (const char* zone : {static_cast<const char*>(nullptr), "EST5", ""}) {
        const std::string label = zone == nullptr ? "unset" : "\"" + std::string(zone) + "\"";
        if (zone == nullptr) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", zone, 1);
        }
        {
            // A listing and a full extraction both run inside the block, and TZ is read only after
            // the block closes.
            InstalledPackage installed(package);
            EXPECT_EQ(list_package_files().error, ExtractError::Success) << label;
            // Emptied and recreated on each loop, so every extraction writes into a fresh folder.
            fs::remove_all(scratch / "out");
            fs::create_directory(scratch / "out");
            EXPECT_EQ(extract_package((scratch / "out").string()), ExtractError::Success) << label;
        }
        const char* after = std::getenv("TZ");
        if (zone == nullptr) {
            EXPECT_EQ(after, nullptr) << label << ": TZ left as " << after;
        } else {
            ASSERT_NE(after, nullptr) << label;
            EXPECT_STREQ(after, zone) << label;
        }
    }
    // Puts TZ back as it was before the test, so later tests in the process see the original
    // environment.
    if (saved) {
        ::setenv("TZ", saved->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

TEST(ArchiveLookup, ClosedPackageFileFailsBeforeTheArchive) {
    // Clearing the package record leaves no descriptor to read, so listing and extraction both
    // fail with EexcPathFailed before any archive is opened, and open refuses -1 by returning
    // nullptr.
    lock_package_file().clear();
    EXPECT_EQ(list_package_files().error, ExtractError::EexcPathFailed);
    ScratchFolder scratch;
    EXPECT_EQ(extract_package(scratch.path().string()), ExtractError::EexcPathFailed);
    std::string error;
    EXPECT_EQ(PayloadArchive::open(-1, error), nullptr);
}

// Which 4 bytes damage() overwrites after the package is built; Nothing leaves the package's bytes
// as built.
enum class Overwrite { Nothing, EndRecordSignature, FirstCentralHeader };

// A damage case: the number of bytes cut from the package's end, then an optional overwrite; label
// becomes the test instance's name.
struct DamageCase {
    const char* label;
    std::uint64_t truncate_bytes;  // cut off the end
    Overwrite overwrite;
};

// Overwrites 4 bytes of the package: the end record's signature or the first central header's.
void damage(const fs::path& package, Overwrite what) {
    if (what == Overwrite::Nothing) return;
    std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
    // A ZIP end of central directory record is 22 bytes long when the archive comment is empty, so
    // it is read from the file's last 22 bytes; packages damaged this way must carry no comment
    // for the read to land on the record.
    file.seekg(-22, std::ios::end);
    std::streamoff end_record = file.tellg();
    unsigned char record[22];
    file.read(reinterpret_cast<char*>(record), sizeof(record));
    // Bytes 16 to 19 of the end record hold the little-endian offset of the central directory's
    // start. Byte 19 is widened before the 24-bit shift so that a value of 0x80 or more cannot
    // overflow int. For example, bytes 10 02 00 00 give 0x210, which is 528.
    std::streamoff directory =
        record[16] | record[17] << 8 | record[18] << 16 | static_cast<std::streamoff>(record[19]) << 24;
    // "XXXX" replaces the 4-byte signature at the chosen spot, so a reader looking for the end
    // record or the first central header finds no match there.
    file.seekp(what == Overwrite::EndRecordSignature ? end_record : directory);
    file.write("XXXX", 4);
}

class DamagedPackage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPackage, FailsToOpenTheArchive) {
    ScratchFolder scratch;
    write_payload(scratch / "payload", sample_payload());
    tools::PackageSpec spec;
    spec.payload = scratch / "payload";
    spec.truncate_bytes = GetParam().truncate_bytes;
    fs::path package = build_package(scratch, spec);
    damage(package, GetParam().overwrite);
    InstalledPackage installed(package);
    EXPECT_EQ(list_package_files().error, ExtractError::FailToOpenArchive);
    fs::create_directory(scratch / "out");
    // A failed open must leave the umask as it was and write nothing into out.
    mode_t mask_before = current_umask();
    EXPECT_EQ(extract_package((scratch / "out").string()), ExtractError::FailToOpenArchive);
    EXPECT_EQ(current_umask(), mask_before);
    EXPECT_TRUE(fs::is_empty(scratch / "out"));
}

// Cutting 10 bytes leaves only part of the 22-byte end record, and cutting 300 removes a large
// tail; the other two cases keep the length but break one signature.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedPackage,
                         ::testing::Values(DamageCase{"EndRecordCut", 10, Overwrite::Nothing},
                                           DamageCase{"HalfTheArchiveCut", 300, Overwrite::Nothing},
                                           DamageCase{"EndRecordSignatureBroken", 0, Overwrite::EndRecordSignature},
                                           DamageCase{"CentralDirectoryBroken", 0, Overwrite::FirstCentralHeader}),
                         [](const auto& info) { return std::string(info.param.label); });

// A package of 4096 'x' bytes with no archive in it must also fail with FailToOpenArchive.
TEST(DamagedPackage, StubWithoutArchiveFailsToOpen) {
    ScratchFolder scratch;
    write_file(scratch / "plain", std::string(4096, 'x'));
    InstalledPackage installed(scratch / "plain");
    EXPECT_EQ(list_package_files().error, ExtractError::FailToOpenArchive);
}

}  // namespace
}  // namespace vk::test
