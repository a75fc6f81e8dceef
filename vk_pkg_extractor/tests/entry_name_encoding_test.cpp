// Names recorded in other encodings than UTF-8: CP437, the format's default code page, and
// Info-ZIP's Unicode Path extra field beside a name in a legacy code page.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "central_directory.h"
#include "cp437.h"
#include "crc32.h"
#include "entry_name.h"
#include "extra_field_bytes.h"
#include "extra_block.h"
#include "unicode_path_field.h"

namespace vk::detail {
namespace {

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

std::string unicode_path(std::uint8_t version, std::uint32_t crc, const std::string& name) {
    return extra_field(0x7075, std::string(1, static_cast<char>(version)) + le(crc, 4) + name);
}

std::optional<UnicodePathField> find_in(const std::string& extra) {
    return find_unicode_path_field(reinterpret_cast<const unsigned char*>(extra.data()), extra.size());
}

// "中文.txt" as Windows records it in code page 936 (GBK), and in UTF-8.
const std::string kGbkName = "\xd6\xd0\xce\xc4.txt";
const std::string kChineseName = "中文.txt";

TEST(Crc32, IsTheZipFormatsCrc) {
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of(""), 0u);
    EXPECT_EQ(crc32_of(std::string("\0", 1)), 0xD202EF8Du);
}

TEST(Cp437, DecodesEachByteToItsCharacter) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"R\x82sum\x82.txt", "Résumé.txt"},
        {"M\x81ller/Stra\xe1"
         "e",
         "Müller/Straße"},
        {"\x9e\xb0\xc9\xe4\xfb", "₧░╔Σ√"},
        {"\xff", "\xc2\xa0"},  // no-break space
        // ASCII as it is: separators, controls and DEL included, which the name checks then see.
        {"a/b\\c", "a/b\\c"},
        {std::string("\x01\x1b\x1f\x7f\0z", 6), std::string("\x01\x1b\x1f\x7f\0z", 6)},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437_to_utf8(c.bytes), c.text) << c.text;
}

TEST(Cp437, EveryByteDecodesAsPythonsCodecDecodesIt) {
    std::ifstream fixture(VK_CP437_FIXTURE);
    ASSERT_TRUE(fixture) << VK_CP437_FIXTURE;
    std::string all_bytes;
    std::string all_text;
    std::string line;
    while (std::getline(fixture, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string byte_hex;
        std::string text_hex;
        fields >> byte_hex >> text_hex;
        const std::string byte = from_hex(byte_hex);
        const std::string text = from_hex(text_hex);
        EXPECT_EQ(cp437_to_utf8(byte), text) << "byte " << byte_hex;
        // Only "/" itself becomes a folder separator.
        EXPECT_EQ(text.find('/') != std::string::npos, byte == "/") << "byte " << byte_hex;
        all_bytes += byte;
        all_text += text;
    }
    EXPECT_EQ(all_bytes.size(), 256u);
    EXPECT_EQ(cp437_to_utf8(all_bytes), all_text);
}

TEST(UnicodePathField, IsFoundAmongTheExtraFieldsAndNamesOnlyTheNameWhoseCrcItHolds) {
    struct Case {
        const char* label;
        std::string extra;
        bool found;
        bool names_recorded;
    };
    const std::uint32_t crc = crc32_of(kGbkName);
    const std::string timestamps = extra_field(0x5455, std::string("\x03\x00\x00\x00\x00", 5));
    const Case cases[] = {
        {"Alone", unicode_path(1, crc, kChineseName), true, true},
        {"AfterOtherFields", timestamps + unicode_path(1, crc, kChineseName) + timestamps, true, true},
        // A tool that renamed the entry and left the field as it was.
        {"CrcOfAnotherName", unicode_path(1, crc32_of("renamed.txt"), kChineseName), true, false},
        // unzip reads versions 0 and 1, and passes over a later one.
        {"VersionZero", unicode_path(0, crc, kChineseName), true, true},
        {"LaterVersion", unicode_path(2, crc, kChineseName), true, false},
        // Too short to hold its version and CRC.
        {"TruncatedBeforeItsName", extra_field(0x7075, std::string("\x01\x00\x00\x00", 4)), false, false},
        // Its declared size runs past the extra fields; so does a field before it.
        {"RunsPastTheExtraFields", extra_field(0x7075, "\x01" + le(crc, 4) + kChineseName, 40), false, false},
        {"BehindAFieldThatRunsPast", extra_field(0x5455, "\x03", 60) + unicode_path(1, crc, kChineseName), false,
         false},
        {"NoField", timestamps, false, false},
        {"NoExtraFields", "", false, false},
    };
    for (const Case& c : cases) {
        const std::optional<UnicodePathField> field = find_in(c.extra);
        ASSERT_EQ(field.has_value(), c.found) << c.label;
        if (!field) continue;
        EXPECT_EQ(field->name, kChineseName) << c.label;
        EXPECT_EQ(names_recorded_name(*field, kGbkName), c.names_recorded) << c.label;
    }
}

CentralEntry central(const std::string& name, bool utf8_flag, const std::string& extra = "") {
    CentralEntry entry;
    entry.name = name;
    entry.utf8_flag = utf8_flag;
    entry.unicode_path = find_in(extra);
    return entry;
}

// The name listed, looked up and extracted, and the one the archive library takes from the same
// record (which its entry is compared with).
TEST(EntryName, IsTheFieldsNameOrTheRecordedNameInUtf8) {
    struct Case {
        const char* label;
        CentralEntry entry;
        std::string utf8;
        std::string read;
        bool read_as_utf8;
    };
    const std::uint32_t crc = crc32_of(kGbkName);
    const std::string cp437_of_gbk = "╓╨╬─.txt";
    const Case cases[] = {
        {"UnicodePath", central(kGbkName, false, unicode_path(1, crc, kChineseName)), kChineseName, kChineseName, true},
        // Without a field that names it, an unflagged name that is not UTF-8 is CP437.
        {"UnicodePathOfAnotherName", central(kGbkName, false, unicode_path(1, crc + 1, kChineseName)), cp437_of_gbk,
         kGbkName, false},
        {"NoUnicodePath", central(kGbkName, false), cp437_of_gbk, kGbkName, false},
        // The library takes a field of any version; the package reads versions 0 and 1, as unzip does.
        {"UnicodePathOfALaterVersion", central(kGbkName, false, unicode_path(2, crc, kChineseName)), cp437_of_gbk,
         kChineseName, true},
        {"UnicodePathOfVersionZero", central(kGbkName, false, unicode_path(0, crc, kChineseName)), kChineseName,
         kChineseName, true},
        // A name that reads as it stands keeps it: the field is refused where it names another.
        {"AsciiNameWithAField", central("z1", false, unicode_path(1, crc32_of("z1"), "package.xml")), "z1",
         "package.xml", true},
        {"UnflaggedUtf8", central("Grüße.txt", false), "Grüße.txt", "Grüße.txt", false},
        {"FlaggedUtf8", central(kChineseName, true), kChineseName, kChineseName, true},
        // Not UTF-8 although flagged: it stays unreadable.
        {"FlaggedNotUtf8", central("bad\xc3(.txt", true), "bad\xc3(.txt", "bad\xc3(.txt", true},
        {"FieldNotUtf8", central(kGbkName, false, unicode_path(1, crc, "bad\xc3(.txt")), "bad\xc3(.txt", "bad\xc3(.txt",
         true},
        // The library holds no name for a flagged one outside ASCII, and checks no CRC.
        {"FlaggedWithTheFieldOfAnotherName",
         central(kChineseName, true, unicode_path(1, crc32_of("other"), "其他.txt")), kChineseName, "其他.txt", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_entry_name(c.entry), c.utf8) << c.label;
        const ReaderName read = reader_name_of(c.entry);
        EXPECT_EQ(read.bytes, c.read) << c.label;
        EXPECT_EQ(read.utf8, c.read_as_utf8) << c.label;
    }
}

// A kind of field that a reader reads, held twice in one block, is found wherever the two stand;
// fields of other kinds, of kinds that no reader reads (zipalign's padding among them), and a
// second field past the end of the block, are not.
TEST(ExtraBlock, KindHeldMoreThanOnceIsFound) {
    struct Case {
        const char* label;
        std::string extra;
        std::optional<std::uint16_t> repeated;
    };
    const std::string timestamps = extra_field(0x5455, std::string("\x03\x00\x00\x00\x00", 5));
    const std::string owner = extra_field(0x7875, "");
    const std::string zip64 = extra_field(0x0001, le(5, 4) + le(0, 4));
    const std::uint32_t crc = crc32_of("x.txt");
    const Case cases[] = {
        {"InfoZip", timestamps + owner, std::nullopt},
        {"OneOfEachKind", timestamps + unicode_path(1, crc, "x.txt") + zip64 + owner, std::nullopt},
        {"NoFields", "", std::nullopt},
        {"TwoUnicodePaths", unicode_path(1, crc, "x.txt") + unicode_path(1, crc, "../d"), 0x7075},
        {"TwoUnicodePathsApart", unicode_path(1, crc, "x.txt") + timestamps + unicode_path(1, crc, "x\\y"), 0x7075},
        {"TwoZip64Fields", zip64 + owner + zip64, 0x0001},
        {"TwoUnixOwners", owner + timestamps + owner, 0x7875},
        // zipalign pads a local header with zero bytes after its fields: fields of kind 0x0000,
        // which no reader reads, and up to 3 bytes that hold none.
        {"ZipalignPadding", timestamps + std::string(4093, '\0'), std::nullopt},
        {"TwoEmptyFieldsOfKindZero", extra_field(0, "") + extra_field(0, ""), std::nullopt},
        {"TwoFieldsOfAKindNoReaderReads", extra_field(0xcafe, "") + extra_field(0xcafe, "x"), std::nullopt},
        {"TwoUnicodePathsInPadding",
         unicode_path(1, crc, "x.txt") + std::string(8, '\0') + unicode_path(1, crc, "../d") + std::string(9, '\0'),
         0x7075},
        // The walk ends before a field that runs past the block.
        {"SecondRunsPast", timestamps + extra_field(0x5455, "\x03", 60), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repeated_extra_field(reinterpret_cast<const unsigned char*>(c.extra.data()), c.extra.size()),
                  c.repeated)
            << c.label;
    }
}

// An entry that readers would name otherwise by its records is refused with the reason; a field
// that gives the flagged name itself, or a legacy name's field, is no such fault.
TEST(EntryName, RecordsThatReadersTakeOtherwiseAreFaults) {
    struct Case {
        const char* label;
        CentralEntry entry;
        std::string fault;
    };
    const std::uint32_t crc = crc32_of(kGbkName);
    const auto repeated = [](const char* header) {
        return std::string("holds more than one extra field of kind 0x7075 (Unicode Path) in its ") + header +
               " header, of which readers of the archive take different ones";
    };
    CentralEntry twice_central = central(kGbkName, false, unicode_path(1, crc, kChineseName));
    twice_central.repeated_field = 0x7075;
    CentralEntry twice_local = central(kGbkName, false, unicode_path(1, crc, kChineseName));
    twice_local.repeated_local_field = 0x7075;
    const Case cases[] = {
        {"LegacyNameWithItsField", central(kGbkName, false, unicode_path(1, crc, kChineseName)), ""},
        {"FlaggedNameWithTheSameField", central(kChineseName, true, unicode_path(1, crc32_of(kChineseName), kChineseName)),
         ""},
        {"FlaggedNameWithoutField", central("package.xml", true), ""},
        {"TwoFieldsInTheCentralHeader", twice_central, repeated("central")},
        {"TwoFieldsInTheLocalHeader", twice_local, repeated("local")},
        // Whatever the field's CRC or version: unzip and python take the flagged name.
        {"FlaggedNameWithAnotherField", central("package.xml", true, unicode_path(1, crc32_of("package.xml"), "n.xml")),
         "is named \"package.xml\" in UTF-8 and \"n.xml\" by its Unicode Path field, and readers of the archive "
         "take one name or the other"},
        {"FlaggedNameWithTheFieldOfAnotherCrc", central("a.xml", true, unicode_path(2, 7, "b.xml")),
         "is named \"a.xml\" in UTF-8 and \"b.xml\" by its Unicode Path field, and readers of the archive take one "
         "name or the other"},
        // An ASCII name, unflagged: unzip and the archive library take a field of version 1 (or 0)
        // with its CRC, python never; the library one of a later version too. Whatever its
        // version or CRC, a field that names another name is refused.
        {"AsciiNameWithAnotherField", central("z1", false, unicode_path(1, crc32_of("z1"), "package.xml")),
         "is named \"z1\" in ASCII and \"package.xml\" by its Unicode Path field, and readers of the archive take "
         "one name or the other"},
        {"AsciiNameWithAnotherFieldOfVersionZero", central("z0", false, unicode_path(0, crc32_of("z0"), "a.xml")),
         "is named \"z0\" in ASCII and \"a.xml\" by its Unicode Path field, and readers of the archive take one "
         "name or the other"},
        {"AsciiNameWithAnotherFieldOfALaterVersion", central("d", false, unicode_path(2, crc32_of("d"), "d/")),
         "is named \"d\" in ASCII and \"d/\" by its Unicode Path field, and readers of the archive take one name "
         "or the other"},
        {"AsciiNameWithAnotherFieldOfAnotherCrc", central("z1", false, unicode_path(1, 7, "package.xml")),
         "is named \"z1\" in ASCII and \"package.xml\" by its Unicode Path field, and readers of the archive take "
         "one name or the other"},
        {"AsciiNameWithTheSameField", central("x.txt", false, unicode_path(0, crc32_of("x.txt"), "x.txt")), ""},
        // A legacy name's field of another version than unzip reads is passed over, as unzip does.
        {"LegacyNameWithAFieldOfVersionZero", central(kGbkName, false, unicode_path(0, crc, kChineseName)), ""},
        {"LegacyNameWithAFieldOfALaterVersion", central(kGbkName, false, unicode_path(2, crc, kChineseName)), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(unshared_record_fault(c.entry), c.fault) << c.label;
}

}  // namespace
}  // namespace vk::detail
