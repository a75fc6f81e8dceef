// SPString (narrow UTF-8 text) and SPUString (wide text) of the SP classes. Both carry a
// comparison mode: 2 compares without regard to ASCII letter case, any other value exactly.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

inline constexpr std::int32_t kSPCompareExact = 1;
inline constexpr std::int32_t kSPCompareIgnoreCase = 2;

// Selects the decimal number form ("%.4d") of the SPUString constructor.
struct SPDecimalForm {};

class SPUString;

class SPString : public std::string {
public:
    SPString() = default;
    // std::logic_error for an absent text.
    SPString(const char* text);
    SPString(const std::string& text);
    // UTF-8 form of the wide text; absent, empty or unconvertible text gives an empty text.
    SPString(const wchar_t* text);
    explicit SPString(std::int32_t value);   // "%.4X"
    explicit SPString(std::uint32_t value);  // "%.4X"
    explicit SPString(float value);          // "%f"
    explicit SPString(double value);         // "%f"
    SPString(const SPString& other) = default;
    SPString(SPString&& other) noexcept = default;
    virtual ~SPString();

    SPString& operator=(const SPString& other) = default;
    SPString& operator=(SPString&& other) noexcept = default;
    // The following keep this object's comparison mode; an absent text gives an empty text.
    SPString& operator=(const char* text);
    SPString& operator=(const std::string& text);
    SPString& operator=(const wchar_t* text);
    SPString& operator=(std::int32_t value);
    SPString& operator=(float value);
    SPString& operator=(double value);
    SPString& operator+=(const std::string& text);

    int Compare(const SPString& other) const;
    static int Compare(const SPString& first, const SPString& second, std::int32_t mode);
    void SetCompareMode(std::int32_t mode) { m_compareMode = mode; }
    std::int32_t GetCompareMode() const { return m_compareMode; }

    // std::out_of_range for a position beyond the length; npos gives an empty text.
    SPString SubString(size_type position, size_type count = npos) const;
    SPString Trim() const;
    SPString WordWrap(size_type width) const;
    // Left to right, resuming after each inserted replacement.
    SPString& ReplaceAll(const std::string& find, const std::string& replacement);
    // The text as wide characters in the buffer; nullptr when the buffer is absent or the
    // text's byte length is not below the capacity.
    wchar_t* ToWide(wchar_t* buffer, size_type capacity) const;

private:
    std::int32_t m_compareMode = kSPCompareExact;
};

class SPUString : public std::wstring {
public:
    SPUString() = default;
    // Strict UTF-8 decoding; text that is not UTF-8 gives an empty text. std::logic_error for
    // an absent text.
    SPUString(const char* text);
    SPUString(const std::string& text);
    static SPUString FromNarrow(const std::string& text);
    // std::logic_error for an absent text.
    SPUString(const wchar_t* text);
    SPUString(const std::wstring& text);
    explicit SPUString(std::int32_t value);        // "%.4X"
    SPUString(std::int32_t value, SPDecimalForm);  // "%.4d"
    explicit SPUString(std::int64_t value);        // "%.4lX"
    explicit SPUString(float value);               // "%f"
    explicit SPUString(double value);              // "%f"
    SPUString(const SPUString& other) = default;
    SPUString(SPUString&& other) noexcept = default;
    virtual ~SPUString();

    SPUString& operator=(const SPUString& other) = default;
    SPUString& operator=(SPUString&& other) noexcept = default;
    // The following keep this object's comparison mode; an absent text gives an empty text.
    SPUString& operator=(const char* text);
    SPUString& operator=(const std::string& text);
    SPUString& operator=(const wchar_t* text);
    SPUString& operator=(const std::wstring& text);
    SPUString& operator=(std::int32_t value);
    SPUString& operator=(std::int64_t value);
    SPUString& operator=(float value);
    SPUString& operator=(double value);
    SPUString& operator+=(const std::wstring& text);

    int Compare(const SPUString& other) const;
    static int Compare(const SPUString& first, const SPUString& second, std::int32_t mode);
    void SetCompareMode(std::int32_t mode) { m_compareMode = mode; }
    std::int32_t GetCompareMode() const { return m_compareMode; }

    SPUString SubString(size_type position, size_type count = npos) const;
    SPUString Trim() const;
    SPUString WordWrap(size_type width) const;

private:
    std::int32_t m_compareMode = kSPCompareExact;
};

bool operator==(const SPString& left, const SPString& right);
bool operator!=(const SPString& left, const SPString& right);
bool operator<(const SPString& left, const SPString& right);
bool operator<=(const SPString& left, const SPString& right);
bool operator>(const SPString& left, const SPString& right);
bool operator>=(const SPString& left, const SPString& right);
// With the object on the left its mode applies; with the text on the left the comparison is exact.
bool operator==(const SPString& left, const char* right);
bool operator==(const char* left, const SPString& right);
SPString operator+(const SPString& left, const SPString& right);
SPString operator+(const SPString& left, const char* right);
SPString operator+(const char* left, const SPString& right);

bool operator==(const SPUString& left, const SPUString& right);
bool operator!=(const SPUString& left, const SPUString& right);
bool operator<(const SPUString& left, const SPUString& right);
bool operator<=(const SPUString& left, const SPUString& right);
bool operator>(const SPUString& left, const SPUString& right);
bool operator>=(const SPUString& left, const SPUString& right);
SPUString operator+(const SPUString& left, const SPUString& right);
SPUString operator+(const SPUString& left, const wchar_t* right);
SPUString operator+(const wchar_t* left, const SPUString& right);

// Writes the text (UTF-8) and flushes.
std::ostream& operator<<(std::ostream& stream, const SPString& text);
std::ostream& operator<<(std::ostream& stream, const SPUString& text);
