/*
 * RVKString is a std::u16string of UTF-16 units. Text comes in as UTF-8 (decoded by
 * rvk::decode_utf8_units), as Latin-1 bytes, or as wide characters cut to 16 bits, and it goes out
 * as UTF-8 or wide text. The parsing, searching, trimming, splitting and replacing helpers work on
 * the units, except Trim, which works on the UTF-8 bytes. The comparison and concatenation
 * operators convert the char or wchar_t side into an RVKString first.
 */
#include "rvk_utility/rvk_string.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "rvk_utility/unicode.h"

namespace {

// The set checked by HasSpecialCharacters.
constexpr std::u16string_view kSpecialCharacters = u"~`!@#$%^&*()_+{}:\"<>?/.,';][=-|\\";
constexpr std::u16string_view kInvalidFileNameCharacters = u"\\/:?%*<\">|";

// Keeps only the low 16 bits of each wchar_t, so a code point above 0xFFFF such as U+1F600 becomes
// the single unit 0xF600 rather than a surrogate pair; null gives an empty result.
std::u16string widen_low_bits(const wchar_t* text) {
    std::u16string units;
    if (text == nullptr) return units;
    for (; *text != L'\0'; ++text) units += static_cast<char16_t>(static_cast<std::uint32_t>(*text) & 0xFFFF);
    return units;
}

// 32 bytes hold any 64-bit integer with its sign and terminator. The result is always 0.
template <typename Number>
std::int32_t append_formatted(RVKString& target, const char* format, Number value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, format, value);
    target += digits;
    return 0;
}

}  // namespace

// A null text, or a mode other than UTF-8 or Latin-1, leaves the string empty. Latin-1 maps each
// byte to the unit of the same value, e.g. 0xE9 becomes U+00E9.
RVKString::RVKString(const char* text, std::int32_t mode) {
    if (text == nullptr) return;
    if (mode == kModeUtf8) {
        assign(rvk::decode_utf8_units(text));
    } else if (mode == kModeLatin1) {
        for (const char* p = text; *p != '\0'; ++p) push_back(static_cast<unsigned char>(*p));
    }
}

RVKString::RVKString(const wchar_t* text) : std::u16string(widen_low_bits(text)) {}

// Copy construction stops at the first NUL unit, so a copy of u"ab\0c" is u"ab". Assignment copies
// every unit.
RVKString::RVKString(const RVKString& other)
    : std::u16string(std::u16string_view(other).substr(0, other.find(u'\0'))) {}

RVKString::~RVKString() = default;

RVKString& RVKString::operator=(const RVKString& other) {
    if (this != &other) assign(other);
    return *this;
}

RVKString RVKString::FromUnits(std::u16string_view units) {
    RVKString result;
    result.assign(units);
    return result;
}

void RVKString::Clear() { clear(); }

std::string RVKString::GetUTF8String() const { return rvk::encode_utf8_units(*this); }

// Each unit becomes one wchar_t unchanged, so a surrogate pair stays as two wide characters.
std::wstring RVKString::GetWideString() const { return std::wstring(begin(), end()); }

// On entry size is the buffer capacity in bytes; on success it becomes the encoded length without
// the terminator and the result is 0. A null buffer or zero size returns 1. When text plus
// terminator won't fit, the buffer is emptied, size is left as it was, and 1 is returned; e.g.
// "abc" needs a size of at least 4.
std::int32_t RVKString::CopyUTF8To(char* buffer, std::uint32_t& size) const {
    if (buffer == nullptr || size == 0) return 1;
    const std::string utf8 = GetUTF8String();
    if (utf8.size() >= size) {
        buffer[0] = '\0';
        return 1;
    }
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    size = static_cast<std::uint32_t>(utf8.size());
    return 0;
}

// base is a stream manipulator such as std::hex, so "ff" with std::hex gives 255. A parse failure
// gives 0.
std::uint32_t RVKString::ToUnsigned(std::ios_base& (*base)(std::ios_base&)) const {
    std::wistringstream stream(GetWideString());
    std::uint32_t value = 0;
    stream >> base >> value;
    return stream.fail() ? 0 : value;
}

double RVKString::ToDouble() const {
    std::wistringstream stream(GetWideString());
    double value = 0;
    stream >> value;
    return stream.fail() ? 0 : value;
}

// An empty set or a start at or past the end gives false without searching.
bool RVKString::ContainsAnyOf(const RVKString& set, std::uint32_t start) const {
    if (set.empty() || start >= size()) return false;
    return find_first_of(set, start) != npos;
}

// On a non-empty string, a start past the end throws std::out_of_range from substr; an empty
// string returns empty for any start. count is clipped to what remains.
RVKString RVKString::SubString(std::size_t start, std::size_t count) const {
    if (empty()) return RVKString();
    return FromUnits(std::u16string_view(*this).substr(start, count));
}

bool RVKString::HasSpecialCharacters() const { return ContainsAnyOf(FromUnits(kSpecialCharacters), 0); }

// An empty name counts as invalid.
bool RVKString::IsValidFileName() const {
    return !empty() && find_first_of(kInvalidFileNameCharacters.data(), 0, kInvalidFileNameCharacters.size()) == npos;
}

// The set is used as a set of single bytes of its UTF-8 form, and trimming runs on the UTF-8 bytes
// of this text. Text made only of such bytes gives an empty string.
RVKString RVKString::Trim(const RVKString& set) const {
    const std::string text = GetUTF8String();
    const std::string trim_bytes = set.GetUTF8String();
    const std::size_t first = text.find_first_not_of(trim_bytes);
    if (first == std::string::npos) return RVKString();
    const std::size_t last = text.find_last_not_of(trim_bytes);
    return RVKString(text.substr(first, last - first + 1).c_str(), kModeUtf8);
}

// Pieces are appended to what the vector already holds. Runs of delimiters and delimiters at
// either end make no empty pieces, e.g. "a,,b," split on "," adds "a" and "b". Empty delimiters
// return 0 and add nothing; otherwise the result is 1.
std::int32_t RVKString::Tokenize(const RVKString& delimiters, std::vector<RVKString>& pieces) const {
    if (delimiters.empty()) return 0;
    std::size_t offset = 0;
    while (offset < size()) {
        const std::size_t next = find_first_of(delimiters, offset);
        const std::size_t end = next == npos ? size() : next;
        if (end > offset) pieces.push_back(FromUnits(std::u16string_view(*this).substr(offset, end - offset)));
        if (next == npos) break;
        offset = next + 1;
    }
    return 1;
}

RVKString& RVKString::ReplaceAll(const RVKString& find, const RVKString& replacement) {
    if (find.empty()) return *this;
    // Restarting from the beginning after each replacement would never end when the
    // replacement holds the searched text; then the search resumes after the insertion.
    const bool resume_after = replacement.find(find) != npos;
    std::size_t from = 0;
    for (;;) {
        // this-> is needed because the parameter named find hides the member function.
        const std::size_t at = this->find(find, from);
        if (at == npos) break;
        replace(at, find.size(), replacement);
        // Without resuming, each search starts at 0 again, so replacements can cascade: "aab" with
        // "ab" replaced by "b" becomes "ab" and then "b".
        from = resume_after ? at + replacement.size() : 0;
    }
    return *this;
}

// The added text is decoded as UTF-8.
RVKString& RVKString::operator+=(const char* utf8) {
    append(RVKString(utf8, kModeUtf8));
    return *this;
}

std::int32_t RVKString::AppendNumber(std::int32_t value) { return append_formatted(*this, "%" PRId32, value); }
std::int32_t RVKString::AppendNumber(std::uint32_t value) { return append_formatted(*this, "%" PRIu32, value); }
std::int32_t RVKString::AppendNumber(std::int64_t value) { return append_formatted(*this, "%" PRId64, value); }
std::int32_t RVKString::AppendNumber(std::uint64_t value) { return append_formatted(*this, "%" PRIu64, value); }

// The char side is decoded as UTF-8; a null pointer decodes to empty, so it equals an empty
// string.
bool operator==(const RVKString& left, const char* utf8) {
    return static_cast<const std::u16string&>(left) == RVKString(utf8, RVKString::kModeUtf8);
}
bool operator==(const char* utf8, const RVKString& right) { return right == utf8; }
bool operator==(const RVKString& left, const wchar_t* wide) {
    return static_cast<const std::u16string&>(left) == RVKString(wide);
}
bool operator==(const wchar_t* wide, const RVKString& right) { return right == wide; }

namespace {

RVKString concatenate(const std::u16string& left, const std::u16string& right) {
    RVKString result = RVKString::FromUnits(left);
    result.append(right);
    return result;
}

}  // namespace

RVKString operator+(const RVKString& left, const char* utf8) {
    return concatenate(left, RVKString(utf8, RVKString::kModeUtf8));
}
RVKString operator+(const char* utf8, const RVKString& right) {
    return concatenate(RVKString(utf8, RVKString::kModeUtf8), right);
}
RVKString operator+(const RVKString& left, const wchar_t* wide) { return concatenate(left, RVKString(wide)); }
RVKString operator+(const wchar_t* wide, const RVKString& right) { return concatenate(RVKString(wide), right); }
