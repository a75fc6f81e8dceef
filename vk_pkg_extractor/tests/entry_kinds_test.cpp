// What kind of entry the central directory declares, and the 'xl' extra field (0x6c78), which
// repeats a header's attributes and which the archive reader alone takes over them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "central_directory.h"
#include "crc32.h"
#include "entry_name.h"
#include "entry_paths.h"
#include "extra_field_bytes.h"
#include "local_headers.h"
#include "read_ahead.h"
#include "vk_common_utility/files/unique_fd.h"
#include "xl_field.h"

namespace vk::detail {
namespace {

constexpr std::uint8_t kMsDos = 0;
constexpr std::uint8_t kUnix = 3;
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint32_t kFolderAttributes = 040755u << 16;
constexpr std::uint32_t kLinkAttributes = 0120777u << 16;
constexpr std::uint32_t kDeviceAttributes = 020644u << 16;
constexpr std::uint32_t kMsDosFolder = 0x10;

// An 'xl' field as the archive library's writer lays it out: the bitmap, then what it says.
std::string xl(unsigned bitmap, std::optional<std::uint8_t> made_on, std::optional<std::uint32_t> attributes) {
    std::string data(1, static_cast<char>(bitmap));
    if (made_on) data += le(static_cast<std::uint32_t>(*made_on) << 8 | 30, 2);
    if (bitmap & 2) data += le(0, 2);
    if (attributes) data += le(*attributes, 4);
    return extra_field(0x6c78, data);
}

std::optional<XlField> find_in(const std::string& extra, std::uint8_t header_system, std::uint64_t block_at = 100) {
    return find_xl_field(reinterpret_cast<const unsigned char*>(extra.data()), extra.size(), header_system, block_at);
}

TEST(XlField, IsReadAsTheArchiveReaderReadsIt) {
    struct Case {
        const char* label;
        std::string extra;
        std::uint8_t header_system;
        bool found;
        std::uint8_t system;
        std::optional<std::uint32_t> attributes;
        std::uint64_t attributes_at;  // from the window's start; the block starts at 100
    };
    const std::string timestamps = extra_field(0x5455, std::string("\x03\x00\x00\x00\x00", 5));
    const Case cases[] = {
        // As the library's writer writes it: made on Unix, internal and external attributes.
        {"AllThree", xl(7, kUnix, kFolderAttributes), kMsDos, true, kUnix, kFolderAttributes, 100 + 4 + 5},
        {"AfterOtherFields", timestamps + xl(5, kUnix, kLinkAttributes), kMsDos, true, kUnix, kLinkAttributes,
         100 + timestamps.size() + 4 + 3},
        // Without its own system the attributes are read for the header's (a local header's
        // "version needed to extract", whose high byte is nearly always MS-DOS).
        {"AttributesAlone", xl(4, std::nullopt, kFolderAttributes), kMsDos, true, kMsDos, kFolderAttributes, 105},
        {"SystemAlone", xl(1, kUnix, std::nullopt), kMsDos, true, kUnix, std::nullopt, 100},
        // A bitmap continued in a second byte: only the first byte says what follows.
        {"ContinuedBitmap", extra_field(0x6c78, "\x85\x01" + le(kUnix << 8, 2) + le(kFolderAttributes, 4)), kMsDos,
         true, kUnix, kFolderAttributes, 100 + 4 + 4},
        // A value that runs past the field ends the reading.
        {"AttributesCutShort", extra_field(0x6c78, "\x05" + le(kUnix << 8, 2) + le(kFolderAttributes, 3)), kMsDos,
         true, kUnix, std::nullopt, 100},
        {"Empty", extra_field(0x6c78, ""), kUnix, true, kUnix, std::nullopt, 100},
        {"NoField", timestamps, kUnix, false, 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<XlField> field = find_in(c.extra, c.header_system);
        ASSERT_EQ(field.has_value(), c.found) << c.label;
        if (!field) continue;
        EXPECT_EQ(field->host_system, c.system) << c.label;
        EXPECT_EQ(field->external_attributes, c.attributes) << c.label;
        if (c.attributes) {
            EXPECT_EQ(field->attributes_at, c.attributes_at) << c.label;
        }
    }
}

CentralEntry entry(const std::string& name, std::uint8_t host, std::uint32_t attributes,
                   const std::string& central_xl = "", const std::string& local_xl = "",
                   std::uint8_t local_system = kMsDos) {
    CentralEntry e;
    e.name = name;
    e.host_system = host;
    e.external_attributes = attributes;
    e.xl = find_in(central_xl, host, 1000);
    e.local_xl = find_in(local_xl, local_system, 2000);
    return e;
}

// An 'xl' field whose attributes give the entry another kind than the central header's is
// refused, in either header: the archive reader would take its kind, unzip, python and 7-Zip
// the central header's.
TEST(XlField, ThatGivesAnotherKindRefusesTheEntry) {
    struct Case {
        const char* label;
        CentralEntry record;
        std::string fault;
    };
    const auto differs = [](const char* central, const char* copied, const char* header) {
        return std::string("is ") + central + " by the attributes of its central header and " + copied +
               " by its extra field of kind 0x6c78 (xl) in its " + header +
               " header, which some readers of the archive read and others do not";
    };
    const Case cases[] = {
        {"FolderInTheLocalHeader", entry("x", kUnix, kFileAttributes, "", xl(5, kUnix, kFolderAttributes)),
         differs("a file", "a folder", "local")},
        {"FolderInTheCentralHeader", entry("x", kUnix, kFileAttributes, xl(5, kUnix, kFolderAttributes)),
         differs("a file", "a folder", "central")},
        {"DeviceInTheLocalHeader", entry("x", kUnix, kFileAttributes, "", xl(7, kUnix, kDeviceAttributes)),
         differs("a file", "a character device", "local")},
        {"FileForAFolder", entry("x", kUnix, kFolderAttributes, "", xl(5, kUnix, kFileAttributes)),
         differs("a folder", "a file", "local")},
        // The MS-DOS folder attribute, read for the local header's system.
        {"MsDosFolderAttribute", entry("x", kMsDos, 0, "", xl(4, std::nullopt, kMsDosFolder)),
         differs("a file", "a folder", "local")},
        // A Unix folder mode read for MS-DOS, where it is no folder.
        {"UnixModeReadForMsDos", entry("x", kUnix, kFolderAttributes, "", xl(4, std::nullopt, kFolderAttributes)),
         differs("a folder", "a file", "local")},
        // Copies of the central header's attributes, and fields without attributes, are read alike.
        {"SameFile", entry("f", kUnix, kFileAttributes, xl(7, kUnix, kFileAttributes), xl(7, kUnix, kFileAttributes)),
         ""},
        {"SameFolder", entry("d/", kUnix, kFolderAttributes, "", xl(7, kUnix, kFolderAttributes)), ""},
        {"SameLink", entry("l", kUnix, kLinkAttributes, "", xl(7, kUnix, kLinkAttributes)), ""},
        {"MsDosFolderForMsDosFolder", entry("d", kMsDos, kMsDosFolder, "", xl(4, std::nullopt, kMsDosFolder)), ""},
        {"OtherPermissions", entry("f", kUnix, kFileAttributes, "", xl(5, kUnix, 0100755u << 16)), ""},
        {"SystemAlone", entry("f", kUnix, kFileAttributes, "", xl(1, kMsDos, std::nullopt)), ""},
        {"NoField", entry("f", kUnix, kFileAttributes), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unshared_kind_fault(c.record), c.fault) << c.label;
        // The entry is refused with it, as for names that readers take otherwise.
        EXPECT_EQ(unshared_record_fault(c.record), c.fault) << c.label;
    }
}

// A local header of a stored entry with its name, extra fields and content, whose "version needed
// to extract" names `system` in its high byte.
std::string local_header(std::uint8_t system, const std::string& name, const std::string& extra,
                         const std::string& content) {
    return "PK\3\4" + le(static_cast<std::uint32_t>(system) << 8 | 20, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
           le(crc32_of(content), 4) + le(content.size(), 4) + le(content.size(), 4) + le(name.size(), 2) +
           le(extra.size(), 2) + name + extra + content;
}

// An 'xl' field without a system of its own is read, as the archive reader reads it, for the
// system of the local header that holds it: the high byte of its "version needed to extract"
// (MS-DOS nearly always), not the central header's. A Unix folder's mode is no folder for MS-DOS,
// nor the MS-DOS folder attribute for Unix.
TEST(XlField, LocalFieldIsReadForItsHeadersSystem) {
    struct Case {
        const char* label;
        std::uint8_t local_system;
        std::uint32_t attributes;
        std::string fault;
    };
    const std::string kFolder =
        "is a file by the attributes of its central header and a folder by its extra field of kind 0x6c78 (xl) in "
        "its local header, which some readers of the archive read and others do not";
    const Case cases[] = {
        {"UnixFolderModeForMsDos", kMsDos, kFolderAttributes, ""},
        {"UnixFolderModeForUnix", kUnix, kFolderAttributes, kFolder},
        {"MsDosFolderAttributeForMsDos", kMsDos, kMsDosFolder | kFileAttributes, kFolder},
        {"MsDosFolderAttributeForUnix", kUnix, kMsDosFolder | kFileAttributes, ""},
    };
    const std::string content = "content\n";
    for (const Case& c : cases) {
        std::string path = ::testing::TempDir() + "vk-xl-XXXXXX";
        const UniqueFd fd(::mkstemp(path.data()));
        ASSERT_TRUE(fd.valid()) << path;
        ::unlink(path.c_str());
        const std::string bytes = local_header(c.local_system, "x", xl(4, std::nullopt, c.attributes), content);
        ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        FileWindow window;
        window.descriptor = fd.get();
        window.end = static_cast<off_t>(bytes.size());
        ReadAhead headers(window);
        // The central header: a Unix file, written on Unix.
        CentralEntry record = entry("x", kUnix, kFileAttributes);
        record.crc32 = crc32_of(content);
        record.compressed_size = record.uncompressed_size = content.size();
        std::string error;
        ASSERT_TRUE(local_header_agrees(headers, record, error)) << c.label << ": " << error;
        ASSERT_TRUE(record.local_xl) << c.label;
        EXPECT_EQ(record.local_xl->host_system, c.local_system) << c.label;
        EXPECT_EQ(unshared_record_fault(record), c.fault) << c.label;
    }
}

// The archive reader's entry must be of the kind the central directory declares: a folder by a
// trailing "/" or its attributes, else a file (links and the like are shown to it as files).
TEST(EntryKind, ReaderThatTakesAnotherKindIsAFault) {
    struct Case {
        const char* label;
        CentralEntry record;
        std::string name;  // the name in UTF-8
        mode_t reader_type;
        bool reader_holds_name;
        std::string fault;
    };
    const Case cases[] = {
        {"File", entry("f", kUnix, kFileAttributes), "f", S_IFREG, true, ""},
        {"FolderByName", entry("d/", kMsDos, 0), "d/", S_IFDIR, true, ""},
        {"FolderByAttributes", entry("d", kMsDos, kMsDosFolder), "d", S_IFDIR, true, ""},
        {"LinkShownAsAFile", entry("l", kUnix, kLinkAttributes), "l", S_IFREG, true, ""},
        // A name the reader cannot convert: it sees no "/", only the attributes.
        {"UnreadFolderName", entry("données/", kMsDos, 0), "données/", S_IFREG, false, ""},
        {"UnreadNameOfAFolderByAttributes", entry("données", kMsDos, kMsDosFolder), "données", S_IFDIR, false, ""},
        // An empty file that the reader takes for a folder (by a field only it reads).
        {"FileTakenForAFolder", entry("x", kUnix, kFileAttributes), "x", S_IFDIR, true,
         "is a file by its central header, and the archive reader takes it for a folder"},
        {"FolderTakenForAFile", entry("d", kUnix, kFolderAttributes), "d", S_IFREG, true,
         "is a folder by its central header, and the archive reader takes it for a file"},
        {"FileTakenForADevice", entry("x", kUnix, kFileAttributes), "x", S_IFCHR, true,
         "is a file by its central header, and the archive reader takes it for a character device"},
        {"LinkTakenForALink", entry("l", kUnix, kLinkAttributes), "l", S_IFLNK, true,
         "is a symbolic link by its central header, and the archive reader takes it for one where it is shown a "
         "file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reader_kind_fault(c.record, c.name, c.reader_type, c.reader_holds_name), c.fault) << c.label;
    }
}

// A link's, device's, FIFO's or socket's mode is shown to the archive reader as a file's, in the
// central header and in each 'xl' field that repeats it: the reader reads its content as a file's.
TEST(EntryKind, ModesShownAsFilesIncludeTheirXlCopies) {
    CentralEntry link = entry("l", kUnix, kLinkAttributes | 0x20, xl(7, kUnix, kLinkAttributes),
                              xl(4, std::nullopt, kLinkAttributes), kUnix);
    link.central_offset = 50;
    CentralEntry file = entry("f", kUnix, kFileAttributes, "", xl(7, kUnix, kFileAttributes));
    file.central_offset = 300;
    const ShownBytes shown = entries_shown_as_files({file, link});
    std::vector<std::pair<off_t, int>> got;
    for (const ShownByte& b : shown) got.emplace_back(b.offset, b.value);
    // 0100777: the upper half of the attributes, low byte first.
    const std::vector<std::pair<off_t, int>> expected = {
        {50 + 38 + 2, 0xff}, {50 + 38 + 3, 0x81},  // central header
        {1000 + 4 + 5 + 2, 0xff}, {1000 + 4 + 5 + 3, 0x81},  // its 'xl' field
        {2000 + 4 + 1 + 2, 0xff}, {2000 + 4 + 1 + 3, 0x81},  // the local header's, read for its Unix system
    };
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vk::detail
