// Text from outside: UTF-16 documents searched, names escaped wherever they are written, and
// the system's error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>

#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

std::string utf16(const std::u16string& text, bool big_endian, bool bom) {
    std::string bytes;
    auto put = [&](char16_t unit) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    };
    if (bom) put(0xFEFF);
    for (char16_t unit : text) put(unit);
    return bytes;
}

// The word search in a UTF-16 document (config.xml naming USB_NIC, say): either byte order,
// with or without a byte-order mark, ASCII letters of either case alike.
TEST(Utf16Words, FoundIgnoringAsciiCase) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string word;
        bool found;
    };
    const Case cases[] = {
        {"little-endian with mark", utf16(u"<Mode>usb_nic</Mode>", false, true), "USB_NIC", true},
        {"big-endian with mark", utf16(u"<Mode>Usb_Nic</Mode>", true, true), "USB_NIC", true},
        {"no mark is little-endian", utf16(u"USB_NIC", false, false), "usb_nic", true},
        {"other word", utf16(u"<Mode>KCS</Mode>", false, true), "USB_NIC", false},
        {"non-ASCII capital not folded", utf16(u"\u00C9T\u00C9", false, true), "\u00e9t\u00e9", false},
        {"non-ASCII same case", utf16(u"\u00E9t\u00E9", false, true), "\u00e9T\u00e9", true},
        {"empty word always occurs", utf16(u"", false, false), "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_holds_word(c.bytes, c.word), c.found) << c.name;
    }
}

// An escaped name reads back one way only: every control, C0 or C1, in UTF-8 or as a lone
// byte, becomes "\x" and two digits, and a backslash is doubled, so a name that holds the
// text "\x1b" no longer looks like one holding ESC.
TEST(EscapeControlBytes, EveryControlAndEveryBackslashIsEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"c0_and_delete", std::string("a\x1b[31m\n\0z\x7f", 10), "a\\x1b[31m\\x0a\\x00z\\x7f"},
        {"csi_in_utf8",
         "b\xc2\x9b"
         "31m\xc2\x80\xc2\x9f",
         "b\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f"},
        {"c1_as_lone_bytes",
         "c\x9b"
         "31m\x85",
         "c\\x9b31m\\x85"},
        {"backslash_text", "d\\x1b\\", "d\\\\x1b\\\\"},
        // The line and paragraph separators and every direction control, each end of both ranges
        // and its neighbours outside them.
        {"line_separators", "a\xe2\x80\xa8Successfully extracted\xe2\x80\xa9",
         "a\\xe2\\x80\\xa8Successfully extracted\\xe2\\x80\\xa9"},
        {"embeddings_and_overrides", "\xe2\x80\xaa|\xe2\x80\xab|\xe2\x80\xac|\xe2\x80\xad|\xe2\x80\xae",
         "\\xe2\\x80\\xaa|\\xe2\\x80\\xab|\\xe2\\x80\\xac|\\xe2\\x80\\xad|\\xe2\\x80\\xae"},
        {"isolates", "\xe2\x81\xa6|\xe2\x81\xa7|\xe2\x81\xa8|\xe2\x81\xa9",
         "\\xe2\\x81\\xa6|\\xe2\\x81\\xa7|\\xe2\\x81\\xa8|\\xe2\\x81\\xa9"},
        // U+2027, U+202F, U+2065 and U+206A are no such controls, nor are the same last bytes
        // after another lead.
        {"neighbours_kept", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xa8\xe3\x80\xa8",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xa8\xe3\x80\xa8"},
        // Printable text outside ASCII stays as it is.
        {"printable_kept", "\xc2\xa0\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8 are written as numbers: lone bytes, a cut sequence, an
        // overlong form, a surrogate, Latin-1 text.
        {"not_utf8", "\xff\xc3|\xe4\xbd|\xc0\xaf|\xed\xa0\x80|caf\xe9",
         "\\xff\\xc3|\\xe4\\xbd|\\xc0\\xaf|\\xed\\xa0\\x80|caf\\xe9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_control_bytes(c.text), c.escaped) << c.name;
    }
    EXPECT_NE(escape_control_bytes("\x1b"), escape_control_bytes("\\x1b"));
    // A document keeps its lines and tabs in a log; every other control is escaped as above.
    for (const Case& c : cases) {
        std::string expected = c.escaped;
        for (const auto& [escaped, kept] : {std::pair<std::string, std::string>{"\\x0a", "\n"}, {"\\x09", "\t"}}) {
            for (std::size_t at = expected.find(escaped); at != std::string::npos; at = expected.find(escaped, at)) {
                expected.replace(at, escaped.size(), kept);
            }
        }
        EXPECT_EQ(escape_control_bytes_keeping_lines(c.text), expected) << c.name;
    }
}

// Every character of Unicode's Bidi_Control class turns the order in which a terminal shows
// what follows it: each is escaped wherever a text from outside is written, and a log's name
// made from the package's name carries none. Its neighbours are ordinary characters.
TEST(EscapeControlBytes, EveryBidiControlIsEscaped) {
    struct Case {
        char32_t code;
        const char* escaped;  // "" for a neighbour, which stays as it is
    };
    const Case cases[] = {
        {0x061C, "\\xd8\\x9c"},       // ARABIC LETTER MARK
        {0x200E, "\\xe2\\x80\\x8e"},  // LEFT-TO-RIGHT MARK
        {0x200F, "\\xe2\\x80\\x8f"},  // RIGHT-TO-LEFT MARK
        {0x202A, "\\xe2\\x80\\xaa"},  // LEFT-TO-RIGHT EMBEDDING
        {0x202B, "\\xe2\\x80\\xab"},  // RIGHT-TO-LEFT EMBEDDING
        {0x202C, "\\xe2\\x80\\xac"},  // POP DIRECTIONAL FORMATTING
        {0x202D, "\\xe2\\x80\\xad"},  // LEFT-TO-RIGHT OVERRIDE
        {0x202E, "\\xe2\\x80\\xae"},  // RIGHT-TO-LEFT OVERRIDE
        {0x2066, "\\xe2\\x81\\xa6"},  // LEFT-TO-RIGHT ISOLATE
        {0x2067, "\\xe2\\x81\\xa7"},  // RIGHT-TO-LEFT ISOLATE
        {0x2068, "\\xe2\\x81\\xa8"},  // FIRST STRONG ISOLATE
        {0x2069, "\\xe2\\x81\\xa9"},  // POP DIRECTIONAL ISOLATE
        {0x061B, ""},                 // ARABIC SEMICOLON
        {0x061D, ""},                 // ARABIC END OF TEXT MARK
        {0x200D, ""},                 // ZERO WIDTH JOINER
        {0x2010, ""},                 // HYPHEN
        {0x2065, ""},
        {0x206A, ""},
    };
    for (const Case& c : cases) {
        std::string character;
        append_utf8(character, c.code);
        const std::string text = "a" + character + "b";
        const bool escaped = *c.escaped != '\0';
        const std::string written = escaped ? "a" + std::string(c.escaped) + "b" : text;
        EXPECT_EQ(escape_control_bytes(text), written) << std::hex << static_cast<unsigned>(c.code);
        EXPECT_EQ(escape_control_bytes_keeping_lines(text), written) << std::hex << static_cast<unsigned>(c.code);
        EXPECT_EQ(fmt::format("{}", PackageText(text)), written) << std::hex << static_cast<unsigned>(c.code);
        EXPECT_EQ(replace_control_characters(text, '_'), escaped ? "a_b" : text)
            << std::hex << static_cast<unsigned>(c.code);
    }
}

// Text from the package is written escaped whatever line it goes into, and it cannot be handed
// over as a plain text: the only ways out of the type are its formatter and its escaped form.
TEST(PackageText, IsWrittenEscapedByConstruction) {
    static_assert(!std::is_convertible_v<PackageText, std::string_view>);
    static_assert(!std::is_convertible_v<PackageText, std::string>);
    static_assert(!std::is_convertible_v<std::string, PackageText>);
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"c0_controls", std::string("\0\x01\t\n\r\x1b[2J\x1f", 10), "\\x00\\x01\\x09\\x0a\\x0d\\x1b[2J\\x1f"},
        {"delete", "a\x7f", "a\\x7f"},
        {"c1_in_utf8",
         "\xc2\x80\xc2\x9b"
         "1m\xc2\x9f",
         "\\xc2\\x80\\xc2\\x9b1m\\xc2\\x9f"},
        {"c1_as_lone_bytes",
         "\x80\x9b"
         "1m\x9f",
         "\\x80\\x9b1m\\x9f"},
        {"backslash", "\\x1b\\", "\\\\x1b\\\\"},
        {"not_utf8", "lock \xfe\xff\x80 pid", "lock \\xfe\\xff\\x80 pid"},
        {"utf8_kept", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6 \xc2\xa0/ok.txt",
         "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6 \xc2\xa0/ok.txt"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const PackageText text(c.text);
        EXPECT_EQ(fmt::format("{}", text), c.written) << c.name;
        EXPECT_EQ(fmt::format("<{}|{}>", text, PackageText(c.text)), "<" + c.written + "|" + c.written + ">") << c.name;
        EXPECT_EQ(text.escaped(), c.written) << c.name;
    }
}

// File errors read as the system's own message, with nothing after it.
TEST(ErrnoText, IsTheSystemsMessageAlone) {
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace vk
