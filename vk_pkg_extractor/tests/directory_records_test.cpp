// The archive's own records must agree before anything is extracted: the records that end the
// archive, which every reader must take alike, the central directory that they place, the number
// of entries they declare and the entries that the archive reader yields; and each file must
// hold exactly its declared size.
#include <functional>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "tools/zip_records.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_pkg_extractor/end_records.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::test {
namespace {

// Written with "#" in place of the NUL byte, which the archive writer would stop at.
const std::string kNulNameStandIn = "good.txt#/../../evil.txt";
constexpr std::uint64_t kMiB = 1024 * 1024;

void replace_all(const fs::path& package, const std::string& from, const std::string& to, std::size_t limit = 0) {
    std::string bytes = read_file(package);
    std::size_t done = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos && (limit == 0 || done < limit);
         at = bytes.find(from, at + to.size()), ++done) {
        bytes.replace(at, from.size(), to);
    }
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
}

void edit_records(const fs::path& package, const std::function<void(tools::DirectoryRecords&)>& change) {
    tools::DirectoryRecords records;
    std::string error;
    ASSERT_TRUE(tools::read_directory_records(package, records, error)) << error;
    change(records);
    ASSERT_TRUE(tools::write_directory_records(package, records, error)) << error;
}

// Adds one to the 32-bit field `field_offset` bytes into the first record with `signature` at or
// after the first occurrence of `after` (a name).
void bump_field(const fs::path& package, const std::string& after, const std::string& signature,
                std::size_t field_offset) {
    std::string bytes = read_file(package);
    const std::size_t name = bytes.find(after);
    ASSERT_NE(name, std::string::npos);
    const std::size_t record = signature == "PK\3\4" ? bytes.rfind(signature, name) : bytes.find(signature, name);
    ASSERT_NE(record, std::string::npos);
    bytes[record + field_offset] = static_cast<char>(bytes[record + field_offset] + 1);
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
}

struct RecordsCase {
    const char* label;
    bool offsets_from_archive;
    bool zip64;
    std::function<void(const fs::path&)> change;
};

class DisagreeingRecords : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(DisagreeingRecords, RefuseTheArchiveBeforeAnythingIsWritten) {
    ScratchFolder scratch;
    write_payload(scratch / "payload", sample_payload());
    tools::PackageSpec spec;
    spec.payload = scratch / "payload";
    spec.raw_entries = {{kNulNameStandIn, "x", tools::EntryKind::File, 0},
                        {"plain.txt", "plain", tools::EntryKind::File, 0}};
    spec.offsets_from_archive = GetParam().offsets_from_archive;
    spec.zip64 = GetParam().zip64;
    const fs::path package = build_package(scratch, spec);
    replace_all(package, kNulNameStandIn, std::string("good.txt\0/../../evil.txt", 24));
    GetParam().change(package);

    InstalledPackage installed(package);
    EXPECT_EQ(list_package_files().error, ExtractError::FailToOpenArchive);
    fs::create_directory(scratch / "out");
    EXPECT_EQ(extract_package((scratch / "out").string()), ExtractError::FailToOpenArchive);
    EXPECT_TRUE(fs::is_empty(scratch / "out"));
}

const auto size_off_by_four = [](const fs::path& package) {
    edit_records(package, [](tools::DirectoryRecords& r) { r.directory_size -= 4; });
};

INSTANTIATE_TEST_SUITE_P(
    Records, DisagreeingRecords,
    ::testing::Values(
        RecordsCase{"SizeOffOffsetsFromPackage", false, false, size_off_by_four},
        RecordsCase{"SizeOffOffsetsFromArchive", true, false, size_off_by_four},
        RecordsCase{"Zip64SizeOffOffsetsFromPackage", false, true, size_off_by_four},
        RecordsCase{"Zip64SizeOffOffsetsFromArchive", true, true, size_off_by_four},
        RecordsCase{
            "SizeZero", false, false,
            [](const fs::path& p) { edit_records(p, [](tools::DirectoryRecords& r) { r.directory_size = 0; }); }},
        RecordsCase{"OneEntryMoreDeclared", false, false,
                    [](const fs::path& p) { edit_records(p, [](tools::DirectoryRecords& r) { r.entries += 1; }); }},
        RecordsCase{"Zip64LocatorOneMebibyteAway", false, true,
                    [](const fs::path& p) {
                        edit_records(p, [](tools::DirectoryRecords& r) { r.zip64_record_offset += kMiB; });
                    }},
        // An empty directory described by Zip64 records put in front of the plain end record,
        // which still describes the real one.
        RecordsCase{"PlantedZip64Records", false, false,
                    [](const fs::path& p) {
                        tools::DirectoryRecords r;
                        std::string error;
                        ASSERT_TRUE(tools::read_directory_records(p, r, error)) << error;
                        const std::uint64_t behind_directory = r.directory_offset + r.directory_size;
                        r = {true, 0, 0, behind_directory, behind_directory};
                        ASSERT_TRUE(tools::plant_zip64_records(p, r, error)) << error;
                    }},
        // The reader names entries after their local headers, the checks after the directory.
        RecordsCase{"LocalNameDiffersFromTheDirectory", false, false,
                    [](const fs::path& p) { replace_all(p, "plain.txt", "other.txt", 1); }},
        // The reader takes the local header's sizes over the directory's; the data descriptor
        // must repeat the directory's too.
        RecordsCase{"LocalSizeDiffersFromTheDirectory", false, false,
                    [](const fs::path& p) { bump_field(p, "plain.txt", "PK\3\4", 22); }},
        RecordsCase{"DataDescriptorDiffersFromTheDirectory", false, false,
                    [](const fs::path& p) { bump_field(p, "plain.txt", "PK\7\10", 12); }},
        // The reader decompresses as the local header says (Deflate64 for the directory's
        // Deflate) and decrypts where its flag says so.
        RecordsCase{"LocalMethodDiffersFromTheDirectory", false, false,
                    [](const fs::path& p) { bump_field(p, "plain.txt", "PK\3\4", 8); }},
        RecordsCase{"LocalEncryptionDiffersFromTheDirectory", false, false,
                    [](const fs::path& p) { bump_field(p, "plain.txt", "PK\3\4", 6); }}),
    [](const auto& info) { return std::string(info.param.label); });

// A tool that rewrites an archive may list the entries in its directory in another order than
// their data (here the reverse one): the records still agree, and the entries are listed and
// extracted in the order the reader yields them, that of their data.
class ReorderedDirectory : public ::testing::TestWithParam<bool> {};

TEST_P(ReorderedDirectory, IsReadInTheOrderOfTheData) {
    ScratchFolder scratch;
    tools::PackageSpec spec;
    spec.raw_entries = {{"first.txt", "one", tools::EntryKind::File, 0},
                        {"second.txt", "two", tools::EntryKind::File, 0},
                        {"third.txt", "three", tools::EntryKind::File, 0}};
    spec.zip64 = GetParam();
    const fs::path package = build_package(scratch, spec);
    std::string error;
    ASSERT_TRUE(tools::reverse_central_directory(package, error)) << error;

    InstalledPackage installed(package);
    const PackageListing listing = list_package_files();
    ASSERT_EQ(listing.error, ExtractError::Success) << listing.entry_error;
    EXPECT_EQ(listing.names, (std::vector<std::string>{"first.txt", "second.txt", "third.txt"}));
    fs::create_directory(scratch / "out");
    ASSERT_EQ(extract_package((scratch / "out").string()), ExtractError::Success);
    EXPECT_EQ(read_file(scratch / "out" / "first.txt"), "one");
    EXPECT_EQ(read_file(scratch / "out" / "third.txt"), "three");
}

INSTANTIATE_TEST_SUITE_P(Order, ReorderedDirectory, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Zip64" : "Plain"); });

struct SizeCase {
    const char* label;
    bool stored;
    std::uint64_t declared;
};

class DeclaredSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DeclaredSize, ThatTheContentDoesNotFillFailsTheEntry) {
    ScratchFolder scratch;
    tools::PackageSpec spec;
    spec.raw_entries = {{"first.txt", "first", tools::EntryKind::File, 0},
                        {"big.bin", "12345", tools::EntryKind::File, 0}};
    spec.zip64 = true;
    spec.stored = GetParam().stored;
    const fs::path package = build_package(scratch, spec);
    std::string error;
    ASSERT_TRUE(tools::declare_entry_size(package, "big.bin", GetParam().declared, error)) << error;

    InstalledPackage installed(package);
    fs::create_directory(scratch / "out");
    std::string failed_entry;
    EXPECT_EQ(extract_package((scratch / "out").string(), &failed_entry), ExtractError::FailToExtract);
    EXPECT_EQ(failed_entry, "big.bin");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch / "out")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"first.txt"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeclaredSize,
                         ::testing::Values(SizeCase{"StoredFourGibibytesMore", true, (std::uint64_t{1} << 32) + 5},
                                           SizeCase{"StoredSmaller", true, 3},
                                           SizeCase{"DeflatedFourGibibytesMore", false, (std::uint64_t{1} << 32) + 5}),
                         [](const auto& info) { return std::string(info.param.label); });

// What the directory declares of an entry's kind, size and CRC must hold together: a folder holds
// no content, and an entry of no content has the CRC of no content. The local header and data
// descriptor are changed alike, so only the declarations disagree.
struct DeclarationCase {
    const char* label;
    tools::RawEntry entry;
    std::uint64_t declared;
    const char* reason;
};

class ContradictingDeclarations : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(ContradictingDeclarations, RefuseTheArchiveBeforeAnythingIsWritten) {
    ScratchFolder scratch;
    tools::PackageSpec spec;
    spec.raw_entries = {{"first.txt", "first", tools::EntryKind::File, 0}, GetParam().entry};
    spec.zip64 = true;
    spec.stored = true;
    const fs::path package = build_package(scratch, spec);
    std::string error;
    ASSERT_TRUE(tools::declare_entry_size(package, GetParam().entry.name, GetParam().declared, error)) << error;

    InstalledPackage installed(package);
    EXPECT_EQ(list_package_files().error, ExtractError::FailToOpenArchive);
    fs::create_directory(scratch / "out");
    EXPECT_EQ(extract_package((scratch / "out").string()), ExtractError::FailToOpenArchive);
    EXPECT_TRUE(fs::is_empty(scratch / "out"));
    const int descriptor = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(PayloadArchive::open(descriptor, error), nullptr);
    ::close(descriptor);
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Declarations, ContradictingDeclarations,
                         ::testing::Values(DeclarationCase{"FolderDeclaringContent",
                                                           {"dir/", "", tools::EntryKind::Folder, 0},
                                                           5,
                                                           "\"dir/\" is a folder and declares 5 bytes of content"},
                                           DeclarationCase{"NoContentWithTheCrcOfSome",
                                                           {"five.txt", "12345", tools::EntryKind::File, 0},
                                                           0,
                                                           "\"five.txt\" declares no content and the CRC cbf53a1c"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- The records that end the archive are taken only where every reader takes the same ones:
// the last end record, in no other end record's comment; the Zip64 end record of 56 bytes right
// in front of its locator, which names it, counted from the file's or the archive's start, on
// the archive's one disk. ----

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64RecordSize = 56;
// A front end large enough that an offset counted from the archive's start names a place in it.
constexpr std::size_t kStubSize = 64 * 1024;

void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t get_le(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// As the builder writes them: the end record closes the package, the locator and the Zip64 end
// record stand right in front of it.
std::size_t end_record_at(const std::string& b) { return b.size() - kEndRecordSize; }
std::size_t locator_at(const std::string& b) { return end_record_at(b) - kLocatorSize; }
std::size_t zip64_record_at(const std::string& b) { return locator_at(b) - kZip64RecordSize; }

// The comment that the end record at the end declares: `comment` follows it.
void add_comment(std::string& b, const std::string& comment) {
    put_le(b, end_record_at(b) + 20, comment.size(), 2);
    b += comment;
}

struct EndRecordsCase {
    const char* label;
    bool zip64;
    bool offsets_from_archive;
    std::function<void(std::string&)> change;
    std::string fault;  // a part of why readers take other records; "" where they all take these
};

class EndRecordsOfReaders : public ::testing::TestWithParam<EndRecordsCase> {};

TEST_P(EndRecordsOfReaders, AreTakenOnlyWhereEveryReaderTakesTheSame) {
    ScratchFolder scratch;
    write_file(scratch / "stub", fake_front_end(std::string(kStubSize - kFakeFrontEndHeaders, '\0')));
    tools::PackageSpec spec;
    spec.stub = scratch / "stub";
    spec.raw_entries = {{"package.xml", "<package/>", tools::EntryKind::File, 0},
                        {"Version.txt", "1.0", tools::EntryKind::File, 0}};
    spec.zip64 = GetParam().zip64;
    spec.offsets_from_archive = GetParam().offsets_from_archive;
    const fs::path package = build_package(scratch, spec);
    std::string bytes = read_file(package);
    if (GetParam().change) GetParam().change(bytes);
    write_file(package, bytes);

    const UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EndRecords records;
    ASSERT_TRUE(read_end_records(fd.get(), static_cast<off_t>(bytes.size()), records));
    std::string error;
    ArchiveFault fault = ArchiveFault::None;
    const bool opened = PayloadArchive::open(fd.get(), error, &fault) != nullptr;
    if (GetParam().fault.empty()) {
        EXPECT_EQ(records.fault, "");
        EXPECT_EQ(records.archive_start, GetParam().offsets_from_archive ? static_cast<off_t>(kStubSize) : 0);
        EXPECT_TRUE(opened) << error;
        return;
    }
    EXPECT_NE(records.fault.find(GetParam().fault), std::string::npos) << records.fault;
    EXPECT_FALSE(opened);
    EXPECT_EQ(fault, ArchiveFault::RecordsDisagree);
    EXPECT_EQ(error, records.fault);
}

const std::string kInsideAComment = "lies inside the comment of the end record at offset";
const std::string kNoZip64Record = "The 56 bytes in front of the Zip64 locator hold no Zip64 end record";

INSTANTIATE_TEST_SUITE_P(
    Records, EndRecordsOfReaders,
    ::testing::Values(
        // As the builder writes them, offsets counted from the file's start or the archive's.
        EndRecordsCase{"Plain", false, false, {}, ""}, EndRecordsCase{"PlainFromTheArchivesStart", false, true, {}, ""},
        EndRecordsCase{"Zip64", true, false, {}, ""}, EndRecordsCase{"Zip64FromTheArchivesStart", true, true, {}, ""},
        // A comment after the end record.
        EndRecordsCase{"Comment", false, false, [](std::string& b) { add_comment(b, "built by hand"); }, ""},
        // The archive's own directory and end record, again in the comment, close the file: 7-Zip
        // takes the first end record, python and unzip the last.
        EndRecordsCase{"EndRecordInAComment", false, true,
                       [](std::string& b) {
                           const std::size_t directory = end_record_at(b) - get_le(b, end_record_at(b) + 12, 4);
                           add_comment(b, b.substr(directory));
                       },
                       kInsideAComment},
        EndRecordsCase{"Zip64EndRecordsInAComment", true, false,
                       [](std::string& b) {
                           const std::size_t directory = zip64_record_at(b) - get_le(b, zip64_record_at(b) + 40, 8);
                           add_comment(b, b.substr(directory));
                       },
                       kInsideAComment},
        // Only the signature: the last one in the file is taken for the end record, inside the comment.
        EndRecordsCase{"EndRecordSignatureInAComment", false, false,
                       [](std::string& b) { add_comment(b, "PK\5\6" + std::string(30, 'c')); }, kInsideAComment},
        // python reads the 56 bytes in front of the locator, unzip the record that it names.
        EndRecordsCase{"Zip64RecordOfOtherSize", true, false,
                       [](std::string& b) { put_le(b, zip64_record_at(b) + 4, 43, 8); },
                       "declares 43 bytes after its size field where 44 stand"},
        EndRecordsCase{"Zip64RecordWithExtensibleData", true, false,
                       [](std::string& b) {
                           put_le(b, zip64_record_at(b) + 4, 44 + 8, 8);
                           b.insert(locator_at(b), "extended");
                       },
                       kNoZip64Record},
        EndRecordsCase{"Zip64RecordMissing", true, false, [](std::string& b) { b[zip64_record_at(b) + 3] = 0; },
                       kNoZip64Record},
        EndRecordsCase{"Zip64LocatorPointsPastItsRecord", true, false,
                       [](std::string& b) { put_le(b, locator_at(b) + 8, zip64_record_at(b) + 1, 8); },
                       "The Zip64 locator points at offset"},
        // The locator counts from the archive's start; where it counts from the file's, unzip
        // finds a Zip64 end record too.
        EndRecordsCase{"Zip64RecordWhereTheLocatorPointsInTheFile", true, true,
                       [](std::string& b) { b.replace(get_le(b, locator_at(b) + 8, 8), 4, "PK\6\6"); },
                       "where a Zip64 end record stands in the file"},
        // python takes none but the one disk; unzip reads the archive without its Zip64 end
        // record where the locator names no disk at all.
        EndRecordsCase{"LocatorOfNoDisk", true, false, [](std::string& b) { put_le(b, locator_at(b) + 16, 0, 4); },
                       "The Zip64 locator names disk 0 of 0 disks"},
        EndRecordsCase{"LocatorOfASecondDisk", true, false,
                       [](std::string& b) {
                           put_le(b, locator_at(b) + 4, 1, 4);
                           put_le(b, locator_at(b) + 16, 2, 4);
                       },
                       "The Zip64 locator names disk 1 of 2 disks"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Where the archive begins: right behind the program in front of it, where its ELF headers
// say it ends (at the file's first byte where no program stands). 7-Zip reads the archive that
// starts there; python and unzip the one that the last end record closes. ----

struct BeginningCase {
    const char* label;
    // The package of the fake front end `front_end` and the archive `archive` (whose offsets
    // count from its own first byte).
    std::function<std::string(const std::string& front_end, const std::string& archive)> package;
    std::string fault;  // a part of why the package refuses the archive; "" where it is read
};

class ArchiveBeginning : public ::testing::TestWithParam<BeginningCase> {};

// The fake front end with the field of `width` bytes of its ELF header at `at` set to `value`.
std::string with_header_field(std::string front_end, std::size_t at, std::uint64_t value, int width = 8) {
    put_le(front_end, at, value, width);
    return front_end;
}

constexpr std::size_t kSectionTableOffsetField = 40;  // e_shoff
constexpr std::size_t kElfClassByte = 4;              // e_ident[EI_CLASS]
constexpr std::size_t kHeaderSizeField = 52;          // e_ehsize
const std::string kBehind = "bytes behind the end of the program in front of it";

TEST_P(ArchiveBeginning, IsRightBehindTheFrontEnd) {
    ScratchFolder scratch;
    write_file(scratch / "stub", "");
    tools::PackageSpec spec;
    spec.stub = scratch / "stub";
    spec.raw_entries = {{"package.xml", "<package/>", tools::EntryKind::File, 0},
                        {"Version.txt", "1.0", tools::EntryKind::File, 0}};
    spec.offsets_from_archive = true;
    const std::string archive = read_file(build_package(scratch, spec));
    const std::string bytes = GetParam().package(fake_front_end("front end PK\x03\x04"), archive);
    write_file(scratch / "package", bytes);

    const UniqueFd fd(::open((scratch / "package").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    std::string error;
    ArchiveFault fault = ArchiveFault::None;
    const bool opened = PayloadArchive::open(fd.get(), error, &fault) != nullptr;
    if (GetParam().fault.empty()) {
        EXPECT_TRUE(opened) << error;
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(fault, ArchiveFault::RecordsDisagree);
    EXPECT_NE(error.find(GetParam().fault), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, ArchiveBeginning,
    ::testing::Values(
        BeginningCase{"RightBehindTheFrontEnd", [](const std::string& f, const std::string& a) { return f + a; }, ""},
        BeginningCase{"ArchiveAlone", [](const std::string&, const std::string& a) { return a; }, ""},
        // The last end record closes the second archive; 7-Zip reads the first.
        BeginningCase{"ArchiveBehindAnArchive", [](const std::string& f, const std::string& a) { return f + a + a; },
                      kBehind},
        BeginningCase{
            "StrayLocalHeader",
            [](const std::string& f, const std::string& a) { return f + "PK\x03\x04" + std::string(26, '\0') + a; },
            "30 " + kBehind},
        BeginningCase{
            "StrayEndRecord",
            [](const std::string& f, const std::string& a) { return f + "PK\x05\x06" + std::string(18, '\0') + a; },
            "22 " + kBehind},
        BeginningCase{"PaddingBehindTheFrontEnd",
                      [](const std::string& f, const std::string& a) { return f + std::string(3, '\0') + a; },
                      "3 " + kBehind},
        // Where no program stands, the archive begins with the file.
        BeginningCase{"NoProgram", [](const std::string&, const std::string& a) { return "MZ program" + a; },
                      "10 " + kBehind},
        BeginningCase{"ProgramOf32Bits",
                      [](const std::string& f, const std::string& a) {
                          return with_header_field(f, kElfClassByte, ELFCLASS32, 1) + a;
                      },
                      "ELF headers that cannot be read"},
        BeginningCase{"SectionTablePastTheEnd",
                      [](const std::string& f, const std::string& a) {
                          return with_header_field(f, kSectionTableOffsetField, 1u << 30) + a;
                      },
                      "declares parts past the end of the file"},
        // The program's headers run into the archive: its first entry stands inside the program.
        BeginningCase{"ProgramRunsIntoTheArchive",
                      [](const std::string& f, const std::string& a) {
                          return with_header_field(f, kHeaderSizeField, f.size() + 16, 2) + a;
                      },
                      "inside the program in front of the archive"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vk::test
