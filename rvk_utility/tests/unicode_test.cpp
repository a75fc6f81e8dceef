// The UTF-8/UTF-16 conversions, cross-checked against glibc's iconv on the same inputs.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

#include "rvk_utility/rvk_string.h"
#include "rvk_utility/unicode.h"

namespace {

struct IconvResult {
    std::string output;  // what iconv converted before it stopped
    int error = 0;       // 0, EILSEQ or EINVAL
};

IconvResult run_iconv(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = input;
    // Four output bytes per input byte plus 16 covers every conversion used here, because one
    // UTF-8 byte becomes at most one four-byte wchar_t.
    std::string out(input.size() * 4 + 16, '\0');
    char* in_ptr = in.data();
    std::size_t in_left = in.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    IconvResult result;
    // errno tells EILSEQ (invalid sequence) apart from EINVAL (incomplete at the end). Output
    // written before the stop is kept.
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) result.error = errno;
    iconv_close(cd);
    out.resize(out.size() - out_left);
    result.output = out;
    return result;
}

// Writes each unit low byte first, the UTF-16LE layout iconv produces, so results compare as plain
// byte strings.
std::string units_as_le_bytes(std::u16string_view units) {
    std::string bytes;
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// These are the native in-memory bytes of the wide text, which is the same layout as iconv's
// WCHAR_T output.
std::string bytes_of_wide(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

struct Utf8Case {
    const char* name;
    std::string bytes;
};

// Valid UTF-8: the RVK decoder and iconv agree unit for unit, and so do the strict decoder
// and iconv to UTF-32.
const Utf8Case kValidUtf8[] = {
    {"ascii", "plain ASCII text"},
    {"two_byte", "caf\xC3\xA9 \xC3\xBC\xC3\x9F"},
    {"three_byte", "\xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 \xEF\xBF\xBD"},
    {"four_byte_pairs", "\xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF and \xF0\x90\x80\x80"},
    {"boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    {"empty", ""},
};

// In the boundary case, 7F, C2 80, DF BF, E0 A0 80 and EF BF BF are the first and last values of
// the one-, two- and three-byte forms. F4 8F BF BF is U+10FFFF, the largest code point.
TEST(Utf8Decoding, ValidTextAgreesWithIconv) {
    for (const Utf8Case& c : kValidUtf8) {
        SCOPED_TRACE(c.name);
        const IconvResult reference = run_iconv("UTF-16LE", "UTF-8", c.bytes);
        ASSERT_EQ(reference.error, 0);
        EXPECT_EQ(units_as_le_bytes(rvk::decode_utf8_units(c.bytes)), reference.output);

        const IconvResult wide = run_iconv("WCHAR_T", "UTF-8", c.bytes);
        ASSERT_EQ(wide.error, 0);
        const std::optional<std::wstring> strict = rvk::utf8_to_wide(c.bytes);
        ASSERT_TRUE(strict.has_value());
        EXPECT_EQ(bytes_of_wide(*strict), wide.output);
    }
}

TEST(Utf8Encoding, ValidUnitsAgreeWithIconv) {
    for (const Utf8Case& c : kValidUtf8) {
        SCOPED_TRACE(c.name);
        const std::u16string units = rvk::decode_utf8_units(c.bytes);
        const IconvResult reference = run_iconv("UTF-8", "UTF-16LE", units_as_le_bytes(units));
        ASSERT_EQ(reference.error, 0);
        EXPECT_EQ(rvk::encode_utf8_units(units), reference.output);

        const std::wstring wide(units.begin(), units.end());
        const IconvResult from_wide = run_iconv("UTF-8", "WCHAR_T", bytes_of_wide(*rvk::utf8_to_wide(c.bytes)));
        ASSERT_EQ(from_wide.error, 0);
        EXPECT_EQ(rvk::wide_to_utf8(*rvk::utf8_to_wide(c.bytes)), from_wide.output);
    }
}

// Each input ends inside a multi-byte sequence. iconv keeps the complete characters before it, and
// decode_utf8_units must drop the partial tail the same way, while the strict decoder gives no
// value.
TEST(Utf8Decoding, TruncatedSequenceEndsWhereIconvStops) {
    const std::string truncated[] = {"ab\xC3", "ab\xE2\x82", "ab\xF0\x9F\x98", "\xF0", "x\xE4"};
    for (const std::string& bytes : truncated) {
        const IconvResult reference = run_iconv("UTF-16LE", "UTF-8", bytes);
        EXPECT_EQ(reference.error, EINVAL);
        EXPECT_EQ(units_as_le_bytes(rvk::decode_utf8_units(bytes)), reference.output);
        EXPECT_FALSE(rvk::utf8_to_wide(bytes).has_value());
    }
}

// The RVK decoder combines payload bits without checks. For example, C0 AF gives (0x00<<6)|0x2F =
// U+002F, and C3 28 gives (0x03<<6)|(0x28&0x3F) = 0xE8.
TEST(Utf8Decoding, InvalidBytesIconvRejects) {
    struct Case {
        std::string bytes;
        std::u16string rvk_units;  // combined bit-wise, as the RVK decoder does
    };
    const Case cases[] = {
        {"\xC0\xAF", u"\u002F"},                // overlong slash
        {"\xED\xA0\x80", u"\xD800"},            // encoded lone surrogate
        {"\x80\x41", u"\u0001"},                // continuation byte first: a two-byte lead
        {"\xF8z", u"\xFFFDz"},                  // no valid lead: U+FFFD, then go on
        {"\xC3(", std::u16string(1, u'\xE8')},  // continuation not checked
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_iconv("UTF-16LE", "UTF-8", c.bytes).error, EILSEQ);
        EXPECT_EQ(rvk::decode_utf8_units(c.bytes), c.rvk_units);
        EXPECT_FALSE(rvk::utf8_to_wide(c.bytes).has_value());
    }
}

TEST(Utf16Encoding, LoneSurrogatesTakeTheThreeByteFormIconvRejects) {
    const std::u16string cases[] = {u"\xD800", u"a\xDC00", std::u16string{0xDBFF, u'x'}};
    for (const std::u16string& units : cases) {
        // A high surrogate at the end is incomplete (EINVAL) to iconv, any other one invalid.
        EXPECT_NE(run_iconv("UTF-8", "UTF-16LE", units_as_le_bytes(units)).error, 0);
    }
    // A lone 0xD800 splits into 0xD, 0x20 and 0x00, which become E0|0xD, 80|0x20 and 80|0x00,
    // giving ED A0 80.
    EXPECT_EQ(rvk::encode_utf8_units(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(rvk::encode_utf8_units(u"a\xDC00"), "a\xED\xB0\x80");
    // A lone surrogate round-trips through the RVK pair of conversions.
    EXPECT_EQ(rvk::decode_utf8_units(rvk::encode_utf8_units(u"\xDBFFx")), u"\xDBFFx");
    // wide_to_utf8 is strict: a surrogate value or a value above U+10FFFF gives no value.
    EXPECT_FALSE(rvk::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))).has_value());
    EXPECT_FALSE(rvk::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))).has_value());
}

TEST(Utf16Bytes, BothByteOrdersAgreeWithIconv) {
    const std::string text = "R\xC3\xA9gle \xF0\x9F\x98\x80 \xE2\x82\xAC";
    // iconv's direct UTF-8 to WCHAR_T result is the reference, so utf16_bytes_to_wide must join
    // the emoji's surrogate pair into one wide character for both byte orders.
    const IconvResult wide = run_iconv("WCHAR_T", "UTF-8", text);
    for (const char* order : {"UTF-16LE", "UTF-16BE"}) {
        const IconvResult bytes = run_iconv(order, "UTF-8", text);
        ASSERT_EQ(bytes.error, 0);
        const bool big_endian = std::string(order) == "UTF-16BE";
        EXPECT_EQ(bytes_of_wide(rvk::utf16_bytes_to_wide(bytes.output, big_endian)), wide.output) << order;
    }
}

TEST(Utf16Bytes, LoneSurrogatesAndOddByteBecomeReplacement) {
    // 00 D8 read little-endian is 0xD800, a high surrogate followed by 'A' instead of a low
    // surrogate. It becomes U+FFFD and 'A' is kept.
    const std::string lone_high("\x00\xD8\x41\x00", 4);
    EXPECT_EQ(rvk::utf16_bytes_to_wide(lone_high, false),
              L"\xFFFD"
              L"A");
    const std::string lone_low_be("\xDC\x00\x00\x42", 4);
    EXPECT_EQ(rvk::utf16_bytes_to_wide(lone_low_be, true),
              L"\xFFFD"
              L"B");
    // The third byte has no partner, so the odd trailing byte becomes U+FFFD.
    EXPECT_EQ(rvk::utf16_bytes_to_wide(std::string("A\x00x", 3), false), L"A\xFFFD");
}

}  // namespace
