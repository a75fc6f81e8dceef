/*
 * Implements SPString, a std::string that takes wide text as UTF-8, formats numbers and compares
 * by a per-object mode. Construction from a null char pointer throws, while assignment and
 * concatenation treat null as empty. Comparisons go through compare_text with the left operand's
 * mode, and SubString carries the mode over to its result.
 */
#include "sp_library/sp_string.h"

#include <stdexcept>

#include "sp_text.h"

namespace {

const char* checked(const char* text) {
    if (text == nullptr) throw std::logic_error("basic_string: construction from null is not valid");
    return text;
}

}  // namespace

SPString::SPString(const char* text) : std::string(checked(text)) {}
SPString::SPString(const std::string& text) : std::string(text) {}
// Wide text with a character that has no UTF-8 form gives an empty string.
SPString::SPString(const wchar_t* text)
    : std::string(text == nullptr ? std::string() : sp::detail::wide_to_narrow(text)) {}
// %.4X prints at least four uppercase hex digits: 26 gives "001A", and 74565 gives "12345".
SPString::SPString(std::int32_t value) : std::string(sp::detail::format_number("%.4X", value)) {}
SPString::SPString(std::uint32_t value) : std::string(sp::detail::format_number("%.4X", value)) {}
// %f gives six decimals: 1.5f gives "1.500000".
SPString::SPString(float value) : std::string(sp::detail::format_number("%f", static_cast<double>(value))) {}
SPString::SPString(double value) : std::string(sp::detail::format_number("%f", value)) {}
SPString::~SPString() = default;

SPString& SPString::operator=(const char* text) {
    assign(text == nullptr ? "" : text);
    return *this;
}
SPString& SPString::operator=(const std::string& text) {
    assign(text);
    return *this;
}
SPString& SPString::operator=(const wchar_t* text) {
    assign(text == nullptr ? std::string() : sp::detail::wide_to_narrow(text));
    return *this;
}
SPString& SPString::operator=(std::int32_t value) {
    assign(sp::detail::format_number("%.4X", value));
    return *this;
}
SPString& SPString::operator=(float value) {
    assign(sp::detail::format_number("%f", static_cast<double>(value)));
    return *this;
}
SPString& SPString::operator=(double value) {
    assign(sp::detail::format_number("%f", value));
    return *this;
}
SPString& SPString::operator+=(const std::string& text) {
    append(text);
    return *this;
}

// Uses this object's own mode, not the other's.
int SPString::Compare(const SPString& other) const { return Compare(*this, other, m_compareMode); }
int SPString::Compare(const SPString& first, const SPString& second, std::int32_t mode) {
    return sp::detail::compare_text(first.c_str(), second.c_str(), mode);
}

SPString SPString::SubString(size_type position, size_type count) const {
    // A position of npos yields empty text; any other position past the end throws
    // std::out_of_range from substr.
    SPString result(position == npos ? std::string() : substr(position, count));
    result.m_compareMode = m_compareMode;
    return result;
}

SPString SPString::Trim() const { return SPString(sp::detail::trim_spaces<std::string>(*this)); }

SPString SPString::WordWrap(size_type width) const {
    return SPString(sp::detail::word_wrap<std::string>(*this, width));
}

SPString& SPString::ReplaceAll(const std::string& find, const std::string& replacement) {
    if (find.empty()) return *this;
    // The search resumes after the inserted replacement, so that text is not rescanned: replacing
    // "a" with "aa" in "aa" gives "aaaa".
    for (size_type at = this->find(find); at != npos; at = this->find(find, at + replacement.size())) {
        replace(at, find.size(), replacement);
    }
    return *this;
}

wchar_t* SPString::ToWide(wchar_t* buffer, size_type capacity) const {
    // Returns nullptr for a null buffer or when capacity is not greater than the byte length;
    // "abc" needs a capacity of 4. Text that is not UTF-8 converts to empty, and only the
    // terminator is written.
    if (buffer == nullptr || size() >= capacity) return nullptr;
    // A character never takes fewer bytes than wide characters, so the text fits.
    const std::wstring wide = sp::detail::narrow_to_wide(*this);
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = L'\0';
    return buffer;
}

// All relational operators use the left operand's mode, so a == b and b == a can differ when the
// two modes differ.
bool operator==(const SPString& left, const SPString& right) { return left.Compare(right) == 0; }
bool operator!=(const SPString& left, const SPString& right) { return left.Compare(right) != 0; }
bool operator<(const SPString& left, const SPString& right) { return left.Compare(right) < 0; }
bool operator<=(const SPString& left, const SPString& right) { return left.Compare(right) <= 0; }
bool operator>(const SPString& left, const SPString& right) { return left.Compare(right) > 0; }
bool operator>=(const SPString& left, const SPString& right) { return left.Compare(right) >= 0; }
// Uses the left operand's mode; a null pointer never compares equal.
bool operator==(const SPString& left, const char* right) {
    return right != nullptr && sp::detail::compare_text(left.c_str(), right, left.GetCompareMode()) == 0;
}
bool operator==(const char* left, const SPString& right) {
    // With the pointer on the left, the comparison is always exact, whatever the right operand's
    // mode.
    return left != nullptr && sp::detail::compare_text(left, right.c_str(), kSPCompareExact) == 0;
}
// The result is built from c_str, so it does not take left's compare mode, and any text after an
// embedded zero in left is dropped.
SPString operator+(const SPString& left, const SPString& right) { return SPString(left.c_str()) += right; }
SPString operator+(const SPString& left, const char* right) {
    return SPString(left.c_str()) += std::string(right == nullptr ? "" : right);
}
SPString operator+(const char* left, const SPString& right) { return SPString(left == nullptr ? "" : left) += right; }

// Writes the bytes unchanged and flushes after every write.
std::ostream& operator<<(std::ostream& stream, const SPString& text) {
    return stream << static_cast<const std::string&>(text) << std::flush;
}
