/*
 * Tests the narrow SPString and the wide SPUString: comparison modes, number formatting, UTF-8
 * conversion, substrings, trimming, joining, ReplaceAll and WordWrap. The expectations pin rules
 * callers depend on. The left operand's compare mode decides equality. Invalid text converts to
 * empty. A null pointer throws std::logic_error when constructing but gives empty text when
 * assigned.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "sp_library/sp_string.h"

namespace {

TEST(SPStringComparison, ModesFollowTheLeftOperand) {
    SPString lower("abc");
    const SPString upper("ABC");
    EXPECT_FALSE(lower == upper);
    lower.SetCompareMode(kSPCompareIgnoreCase);
    EXPECT_TRUE(lower == upper);
    EXPECT_FALSE(upper == lower);  // the right operand's mode does not count
    EXPECT_TRUE(lower == "aBc");
    EXPECT_FALSE("aBc" == lower);  // text on the left: exact
    EXPECT_TRUE(SPString("a") < SPString("b"));
    EXPECT_TRUE(SPString("b") >= SPString("a"));
    // Compare takes its mode as an argument rather than from either operand; in exact mode 'x'
    // sorts after 'X'.
    EXPECT_EQ(SPString::Compare(SPString("x"), SPString("X"), kSPCompareIgnoreCase), 0);
    EXPECT_GT(SPString::Compare(SPString("x"), SPString("X"), kSPCompareExact), 0);
    SPUString wide(L"\u00C9t\u00E9");
    wide.SetCompareMode(kSPCompareIgnoreCase);
    EXPECT_FALSE(wide == SPUString(L"\u00C9T\u00C9"));  // only ASCII letters fold
    EXPECT_TRUE(wide == SPUString(L"\u00C9T\u00E9"));
    EXPECT_TRUE(SPUString(L"Rule") != SPUString(L"rule"));
}

// Wide results are compared as standard strings: text equality, whatever the compare mode.
TEST(SPStringNumbers, Forms) {
    // Integers become upper-case hex padded to four digits, or decimal with SPDecimalForm. A
    // 64-bit value keeps all its digits, and -1 shows all 32 bits set.
    EXPECT_EQ(std::wstring(SPUString(10)), L"000A");
    EXPECT_EQ(std::wstring(SPUString(10, SPDecimalForm{})), L"0010");
    EXPECT_EQ(std::wstring(SPUString(std::int64_t{0x1234567890})), L"1234567890");
    EXPECT_EQ(SPString(-1), "FFFFFFFF");
    SPString assigned("x");
    assigned.SetCompareMode(kSPCompareIgnoreCase);
    // Assigning a plain integer keeps the ignore-case mode set before.
    assigned = 255;
    EXPECT_EQ(assigned, "00FF");
    EXPECT_EQ(assigned.GetCompareMode(), kSPCompareIgnoreCase);  // plain sources keep the mode
    // Floating-point values are written with six decimal places.
    EXPECT_EQ(SPString(1.5), "1.500000");
    EXPECT_EQ(std::wstring(SPUString(2.25f)), L"2.250000");
}

TEST(SPStringConversion, Utf8NeverDependsOnTheLocale) {
    EXPECT_EQ(std::wstring(SPUString("R\xC3\xA8gle \xF0\x9F\x98\x80")), L"R\u00E8gle \U0001F600");
    EXPECT_EQ(std::wstring(SPUString::FromNarrow("")), L"");
    EXPECT_EQ(std::wstring(SPUString("bad \xE9 byte")), L"");  // not UTF-8: empty, as an invalid sequence
    EXPECT_EQ(SPString(L"R\u00E8gle \U0001F600"), "R\xC3\xA8gle \xF0\x9F\x98\x80");
    // A null wide pointer converts to empty narrow text, and so does a lone surrogate value, since
    // neither can form UTF-8.
    EXPECT_EQ(SPString(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(SPString(std::wstring(1, static_cast<wchar_t>(0xD800)).c_str()), "");
    EXPECT_THROW(SPString(static_cast<const char*>(nullptr)), std::logic_error);
    EXPECT_THROW(SPUString(static_cast<const char*>(nullptr)), std::logic_error);
    EXPECT_THROW(SPUString(static_cast<const wchar_t*>(nullptr)), std::logic_error);
    SPUString assigned;
    assigned = static_cast<const char*>(nullptr);
    EXPECT_TRUE(assigned.empty());

    wchar_t buffer[8];
    // ToWide writes into the caller's buffer and returns it. It returns nullptr when seven
    // characters are given a size of 7 or when the buffer is null.
    EXPECT_EQ(SPString("\xC3\xA9t\xC3\xA9").ToWide(buffer, 8), buffer);
    EXPECT_STREQ(buffer, L"\u00E9t\u00E9");
    EXPECT_EQ(SPString("1234567").ToWide(buffer, 7), nullptr);
    EXPECT_EQ(SPString("abc").ToWide(nullptr, 8), nullptr);

    std::ostringstream out;
    // Both string kinds stream as UTF-8 bytes.
    out << SPUString(L"\u00FC") << SPString("!");
    EXPECT_EQ(out.str(), "\xC3\xBC!");
}

TEST(SPStringPieces, SubStringTrimJoin) {
    SPString text("hello world");
    text.SetCompareMode(kSPCompareIgnoreCase);
    // SubString keeps the source's compare mode, including for the empty piece from npos. A start
    // of 12 on the 11-character text throws std::out_of_range.
    const SPString piece = text.SubString(6, 3);
    EXPECT_EQ(piece, "wor");
    EXPECT_EQ(piece.GetCompareMode(), kSPCompareIgnoreCase);
    const SPString none = text.SubString(SPString::npos);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.GetCompareMode(), kSPCompareIgnoreCase);
    EXPECT_THROW(text.SubString(12), std::out_of_range);
    EXPECT_EQ(std::wstring(SPUString(L"abc").SubString(1)), L"bc");

    // Trim removes only spaces: tabs and newlines at the ends stay.
    EXPECT_EQ(SPString("  a b ").Trim(), "a b");
    EXPECT_EQ(SPString("   ").Trim(), "");
    EXPECT_EQ(std::wstring(SPUString(L" \ta\n ").Trim()), L"\ta\n");

    // Joining yields exact mode even when the left operand ignores case.
    const SPString joined = text + SPString("!");
    EXPECT_EQ(joined.GetCompareMode(), kSPCompareExact);
    EXPECT_EQ(joined, "hello world!");
    EXPECT_EQ(SPString(std::string("a\0b", 3)) + "c", "ac");  // the left text ends at its zero
    EXPECT_EQ(std::wstring(SPUString(L"x") + L"y"), L"xy");
    EXPECT_EQ(std::wstring(L"<" + SPUString(L"y")), L"<y");
}

// Each case is traced from the text. "aaa" with "a" to "aa" ends after three replacements because
// the search resumes after each inserted "aa". "aaaa" with "aa" replaces two non-overlapping
// pairs. An empty search text leaves the text unchanged.
TEST(SPStringReplaceAll, ResumesAfterReplacement) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "a", "aa"},
        {"abc", "", "x", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const Case& c : cases) {
        SPString text(c.text);
        EXPECT_EQ(text.ReplaceAll(c.find, c.replacement), c.expected) << c.text;
    }
}

// Lines are broken at spaces so that each stays within the width. A word longer than the width
// stays whole on its own line. An existing newline starts a new count, so "cd ef" fills exactly 5.
// A width of 0 breaks at every space.
TEST(SPStringWordWrap, LinesStayWithinTheWidth) {
    EXPECT_EQ(SPString("one two three four five").WordWrap(10), "one two\nthree four\nfive");
    EXPECT_EQ(std::wstring(SPUString(L"one two three four five").WordWrap(10)), L"one two\nthree four\nfive");
    EXPECT_EQ(SPString("short").WordWrap(10), "short");
    EXPECT_EQ(SPString("nospacesatallinthisline").WordWrap(5), "nospacesatallinthisline");
    EXPECT_EQ(SPString("ab\ncd ef gh").WordWrap(5), "ab\ncd ef\ngh");
    EXPECT_EQ(SPString("a b c").WordWrap(0), "a\nb\nc");
}

}  // namespace
