/*
 * Implements SPUString, a std::wstring that reads narrow text strictly as UTF-8, formats numbers
 * as wide text and compares by a per-object mode. Null pointers throw in constructors but become
 * empty in assignment and concatenation. Output streams receive the UTF-8 form of the text.
 */
#include <stdexcept>

#include "sp_library/sp_string.h"
#include "sp_text.h"

namespace {

template <typename Char>
const Char* checked(const Char* text) {
    if (text == nullptr) throw std::logic_error("basic_string: construction from null is not valid");
    return text;
}

// Any invalid UTF-8 sequence empties the whole result, not just the bad part.
std::wstring widened(const std::string& narrow) { return sp::detail::narrow_to_wide(narrow); }

}  // namespace

SPUString::SPUString(const char* text) : std::wstring(widened(checked(text))) {}
SPUString::SPUString(const std::string& text) : std::wstring(widened(text)) {}
SPUString SPUString::FromNarrow(const std::string& text) { return SPUString(text); }
SPUString::SPUString(const wchar_t* text) : std::wstring(checked(text)) {}
SPUString::SPUString(const std::wstring& text) : std::wstring(text) {}
// %.4X pads to four hex digits: 255 gives "00FF".
SPUString::SPUString(std::int32_t value) : std::wstring(widened(sp::detail::format_number("%.4X", value))) {}
// %.4d pads to four decimal digits: 7 gives "0007", and -7 gives "-0007".
SPUString::SPUString(std::int32_t value, SPDecimalForm)
    : std::wstring(widened(sp::detail::format_number("%.4d", value))) {}
// Prints uppercase hex through %lX: 4096 gives "1000".
SPUString::SPUString(std::int64_t value)
    : std::wstring(widened(sp::detail::format_number("%.4lX", static_cast<long>(value)))) {}
SPUString::SPUString(float value)
    : std::wstring(widened(sp::detail::format_number("%f", static_cast<double>(value)))) {}
SPUString::SPUString(double value) : std::wstring(widened(sp::detail::format_number("%f", value))) {}
SPUString::~SPUString() = default;

SPUString& SPUString::operator=(const char* text) {
    assign(text == nullptr ? std::wstring() : widened(text));
    return *this;
}
SPUString& SPUString::operator=(const std::string& text) {
    assign(widened(text));
    return *this;
}
SPUString& SPUString::operator=(const wchar_t* text) {
    assign(text == nullptr ? L"" : text);
    return *this;
}
SPUString& SPUString::operator=(const std::wstring& text) {
    assign(text);
    return *this;
}
SPUString& SPUString::operator=(std::int32_t value) {
    assign(widened(sp::detail::format_number("%.4X", value)));
    return *this;
}
SPUString& SPUString::operator=(std::int64_t value) {
    assign(widened(sp::detail::format_number("%.4lX", static_cast<long>(value))));
    return *this;
}
SPUString& SPUString::operator=(float value) {
    assign(widened(sp::detail::format_number("%f", static_cast<double>(value))));
    return *this;
}
SPUString& SPUString::operator=(double value) {
    assign(widened(sp::detail::format_number("%f", value)));
    return *this;
}
SPUString& SPUString::operator+=(const std::wstring& text) {
    append(text);
    return *this;
}

int SPUString::Compare(const SPUString& other) const { return Compare(*this, other, m_compareMode); }
int SPUString::Compare(const SPUString& first, const SPUString& second, std::int32_t mode) {
    return sp::detail::compare_text(first.c_str(), second.c_str(), mode);
}

// As in SPString: npos gives empty text, and the result keeps this object's compare mode.
SPUString SPUString::SubString(size_type position, size_type count) const {
    SPUString result(position == npos ? std::wstring() : substr(position, count));
    result.m_compareMode = m_compareMode;
    return result;
}

// Only ' ' is trimmed, not tabs or newlines; text made only of spaces gives an empty result.
SPUString SPUString::Trim() const { return SPUString(sp::detail::trim_spaces<std::wstring>(*this)); }

// Turns spaces into line breaks: "ab cd ef" with width 5 becomes "ab cd\nef", because the last
// space within reach of index 5 is at 5.
SPUString SPUString::WordWrap(size_type width) const {
    return SPUString(sp::detail::word_wrap<std::wstring>(*this, width));
}

// Every operator compares with the left operand's mode.
bool operator==(const SPUString& left, const SPUString& right) { return left.Compare(right) == 0; }
bool operator!=(const SPUString& left, const SPUString& right) { return left.Compare(right) != 0; }
bool operator<(const SPUString& left, const SPUString& right) { return left.Compare(right) < 0; }
bool operator<=(const SPUString& left, const SPUString& right) { return left.Compare(right) <= 0; }
bool operator>(const SPUString& left, const SPUString& right) { return left.Compare(right) > 0; }
bool operator>=(const SPUString& left, const SPUString& right) { return left.Compare(right) >= 0; }
// Built from c_str, so the result drops any text after an embedded zero and does not take left's
// mode.
SPUString operator+(const SPUString& left, const SPUString& right) { return SPUString(left.c_str()) += right; }
SPUString operator+(const SPUString& left, const wchar_t* right) {
    return SPUString(left.c_str()) += std::wstring(right == nullptr ? L"" : right);
}
SPUString operator+(const wchar_t* left, const SPUString& right) {
    return SPUString(left == nullptr ? L"" : left) += right;
}

// Text that has no UTF-8 form writes nothing, and the stream is flushed after every write.
std::ostream& operator<<(std::ostream& stream, const SPUString& text) {
    return stream << sp::detail::wide_to_narrow(text) << std::flush;
}
