/*
 * Exercises RVKString through its public calls only: construction modes, UTF-16, UTF-8 and wide
 * conversion, copy versus assignment, bounded UTF-8 export, numbers, search, slicing, replacement
 * and operators. Each test builds fresh strings with utf8 or FromUnits and compares them against
 * fixed units or bytes, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "rvk_utility/rvk_string.h"

namespace {

RVKString utf8(const char* text) { return RVKString(text, RVKString::kModeUtf8); }

TEST(RVKStringConstruction, ModesAndAbsentText) {
    // Mode 1 decodes UTF-8, turning four-byte sequences into surrogate pairs. Mode 0 maps each
    // byte to one unit, so 0xE9 becomes U+00E9. Mode 2 gives an empty string even for non-empty
    // text.
    EXPECT_TRUE(RVKString(nullptr, 1).empty());
    EXPECT_TRUE(RVKString("abc", 2).empty());
    EXPECT_TRUE(RVKString("", 1).empty());
    EXPECT_EQ(RVKString("\xE9", 0), u"\u00E9");
    EXPECT_EQ(RVKString("\xF0\x9F\x98\x80", 1), (std::u16string{0xD83D, 0xDE00}));
    // The wide constructor keeps only the low 16 bits of each wchar_t, so U+1F600 becomes the
    // single unit 0xF600 rather than a surrogate pair.
    EXPECT_EQ(RVKString(L"A\U0001F600"), (std::u16string{u'A', 0xF600}));
    EXPECT_TRUE(RVKString(static_cast<const wchar_t*>(nullptr)).empty());
}

TEST(RVKStringConversion, Utf8FormsOfUnits) {
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    // 0x07FF and 0x0800 are the last two-byte and first three-byte values. A lone 0xD800 keeps its
    // three-byte form ED A0 80 instead of being rejected.
    const Case cases[] = {
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0x07FF}, "\xDF\xBF"},
        {{0x0800}, "\xE0\xA0\x80"},
        {{0xD800}, "\xED\xA0\x80"},
        {u"abc", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(RVKString::FromUnits(c.units).GetUTF8String(), c.utf8);
    EXPECT_EQ(utf8("x\xF0\x9F\x98\x80").GetWideString(), (std::wstring{L'x', 0xD83D, 0xDE00}));
}

// Copy construction stops at the first zero unit, so "A\0B" copies as "A". Copy assignment,
// including self-assignment, keeps all three units.
TEST(RVKStringCopy, CopyStopsAtZeroUnitAssignmentKeepsAll) {
    const RVKString with_zero = RVKString::FromUnits(std::u16string_view(u"A\0B", 3));
    ASSERT_EQ(with_zero.size(), 3u);
    const RVKString copied(with_zero);  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_EQ(copied, u"A");
    RVKString assigned;
    assigned = with_zero;
    EXPECT_EQ(assigned.size(), 3u);
    RVKString& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.size(), 3u);
    assigned.Clear();
    EXPECT_TRUE(assigned.empty());
}

// CopyUTF8To returns 1 on failure and 0 on success. The size goes in as the buffer capacity and
// comes back as the UTF-8 length without the terminator, which is 6 here.
TEST(RVKStringCopyUTF8To, NeverWritesPastTheSize) {
    const RVKString text = utf8("h\xC3\xA9llo");  // 6 bytes in UTF-8
    char buffer[16];
    std::uint32_t size = 0;
    EXPECT_EQ(text.CopyUTF8To(buffer, size), 1);
    size = sizeof buffer;
    EXPECT_EQ(text.CopyUTF8To(nullptr, size), 1);
    EXPECT_EQ(text.CopyUTF8To(buffer, size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "h\xC3\xA9llo");

    char tight[7] = {'?', '?', '?', '?', '?', '?', '?'};
    char guard = 'G';
    size = 6;  // no room for the terminator
    // The six bytes fit but the terminator does not, so the call fails. It writes only a
    // terminator at tight[0] and leaves tight[6] and guard untouched.
    EXPECT_EQ(text.CopyUTF8To(tight, size), 1);
    EXPECT_EQ(tight[0], '\0');
    EXPECT_EQ(tight[6], '?');
    EXPECT_EQ(guard, 'G');
    size = 7;
    EXPECT_EQ(text.CopyUTF8To(tight, size), 0);
    EXPECT_STREQ(tight, "h\xC3\xA9llo");
}

TEST(RVKStringNumbers, ReadAndAppend) {
    // ToUnsigned skips leading spaces, stops at the first non-digit and takes the base as a stream
    // manipulator, so "17" in octal is 1*8+7 = 15.
    EXPECT_EQ(utf8("  42abc").ToUnsigned(), 42u);
    EXPECT_EQ(utf8("ff").ToUnsigned(std::hex), 255u);
    EXPECT_EQ(utf8("17").ToUnsigned(std::oct), 15u);
    EXPECT_EQ(utf8("xyz").ToUnsigned(), 0u);
    EXPECT_DOUBLE_EQ(utf8(" 2.5e1").ToDouble(), 25.0);
    EXPECT_DOUBLE_EQ(utf8("none").ToDouble(), 0.0);

    RVKString text = utf8("n=");
    // AppendNumber returns 0 and adds digits with no separator, so -7, 4294967295 and the two
    // 64-bit extremes run together in the expected text.
    EXPECT_EQ(text.AppendNumber(std::int32_t{-7}), 0);
    text.AppendNumber(std::numeric_limits<std::uint32_t>::max());
    text.AppendNumber(std::numeric_limits<std::int64_t>::min());
    text.AppendNumber(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(text, "n=-74294967295-922337203685477580818446744073709551615");
}

TEST(RVKStringSearch, ContainsSpecialsAndFileNames) {
    EXPECT_TRUE(utf8("abc,d").ContainsAnyOf(utf8(",;"), 0));
    // From index 4 only "d" remains, so the comma at index 3 is never examined.
    EXPECT_FALSE(utf8("abc,d").ContainsAnyOf(utf8(",;"), 4));
    EXPECT_FALSE(utf8("abc").ContainsAnyOf(RVKString(), 0));
    EXPECT_FALSE(utf8("abc").ContainsAnyOf(utf8("c"), 3));
    for (const char* special : {"~", "`",  "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "+", "{", "}",
                                ":", "\"", "<", ">", "?", "/", ".", ",", "'", ";", "]", "[", "=", "-", "|", "\\"}) {
        EXPECT_TRUE((utf8("ab") + special).HasSpecialCharacters()) << special;
    }
    EXPECT_FALSE(utf8("Plain Text 123").HasSpecialCharacters());

    EXPECT_FALSE(RVKString().IsValidFileName());
    EXPECT_TRUE(utf8("letters").IsValidFileName());
    for (const char* bad : {"\\", "/", ":", "?", "%", "*", "<", "\"", ">", "|"}) {
        EXPECT_FALSE((utf8("a") + bad).IsValidFileName()) << bad;
    }
}

TEST(RVKStringPieces, SubStringTrimTokenize) {
    EXPECT_EQ(utf8("abcdef").SubString(2, 3), "cde");
    EXPECT_EQ(utf8("abc").SubString(1, 100), "bc");
    EXPECT_TRUE(RVKString().SubString(5, 1).empty());
    EXPECT_THROW(utf8("abc").SubString(4, 1), std::out_of_range);

    EXPECT_EQ(utf8("  x  ").Trim(utf8(" ")), "x");
    EXPECT_TRUE(utf8("   ").Trim(utf8(" ")).empty());
    EXPECT_EQ(utf8("\t-a b-\n").Trim(utf8("\t\n-")), "a b");

    std::vector<RVKString> pieces;
    // Tokenize returns 1 and keeps only non-empty pieces, so leading, trailing and doubled commas
    // add nothing. An empty delimiter set returns 0.
    EXPECT_EQ(utf8(",a,,b,").Tokenize(utf8(","), pieces), 1);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "b");
    pieces.clear();
    EXPECT_EQ(utf8(",a,,b,").Tokenize(RVKString(), pieces), 0);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(utf8("a b;c").Tokenize(utf8("; "), pieces), 1);
    EXPECT_EQ(pieces.size(), 3u);
}

TEST(RVKStringReplaceAll, RestartsAndEnds) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        const char* expected;
    };
    // "aaaa" shrinks to aaa, aa and then a. The "aaa" and "path" cases show that each original
    // match still grows only once.
    const Case cases[] = {
        {"aaaa", "aa", "a", "a"},      // each pass restarts at the beginning
        {"abc", "", "x", "abc"},       // nothing to find
        {"aaa", "a", "aa", "aaaaaa"},  // the replacement holds the searched text: it ends
        {"x.y.z", ".", "/", "x/y/z"}, {"ab", "ab", "", ""}, {"path", "t", "tt", "patth"},
    };
    for (const Case& c : cases) {
        RVKString text = utf8(c.text);
        EXPECT_EQ(text.ReplaceAll(utf8(c.find), utf8(c.replacement)), c.expected) << c.text;
    }
}

TEST(RVKStringOperators, EqualityAndJoining) {
    const RVKString text = utf8("caf\xC3\xA9");
    EXPECT_TRUE(text == "caf\xC3\xA9");
    EXPECT_TRUE("caf\xC3\xA9" == text);
    EXPECT_TRUE(text == L"caf\u00E9");
    EXPECT_TRUE(L"caf\u00E9" == text);
    EXPECT_FALSE(text == "caf\xC3\xA9s");
    EXPECT_FALSE(text == "Caf\xC3\xA9");

    EXPECT_EQ(text + "!", "caf\xC3\xA9!");
    EXPECT_EQ("<" + text, "<caf\xC3\xA9");
    EXPECT_EQ(text + L"\u00FC", "caf\xC3\xA9\xC3\xBC");
    EXPECT_EQ(L"\u00FC" + text,
              "\xC3\xBC"
              "caf\xC3\xA9");
    RVKString grown = utf8("a");
    grown += "\xE2\x82\xAC";
    EXPECT_EQ(grown, u"a\u20AC");
}

}  // namespace
