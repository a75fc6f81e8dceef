// RVKString: UTF-16 text of the RVK utilities, built from UTF-8 and turned back into UTF-8
// whenever the text leaves it.
#pragma once

#include <cstdint>
#include <ios>
#include <string>
#include <string_view>
#include <vector>

class RVKString : public std::u16string {
public:
    // Conversion modes of the narrow-text constructor.
    static constexpr std::int32_t kModeLatin1 = 0;  // each byte becomes one unit
    static constexpr std::int32_t kModeUtf8 = 1;    // UTF-8 decoding

    RVKString() = default;
    // Mode 1 decodes UTF-8, mode 0 widens each byte; any other mode or an absent text: empty.
    RVKString(const char* text, std::int32_t mode);
    // Each 32-bit character becomes one unit holding its low 16 bits.
    explicit RVKString(const wchar_t* text);
    // Copies the units up to, not including, the first zero unit.
    RVKString(const RVKString& other);
    RVKString(RVKString&& other) noexcept = default;
    virtual ~RVKString();

    // Replaces the units with a copy of all of the other's units.
    RVKString& operator=(const RVKString& other);
    RVKString& operator=(RVKString&& other) noexcept = default;

    // Exactly the given units, zero units included.
    static RVKString FromUnits(std::u16string_view units);

    void Clear();
    std::string GetUTF8String() const;
    std::wstring GetWideString() const;
    // 1 when the buffer is absent, the size is 0 or the text and its terminator do not fit
    // (the buffer then holds an empty text); else writes them, stores the text's byte length
    // into `size` and returns 0.
    std::int32_t CopyUTF8To(char* buffer, std::uint32_t& size) const;
    // The number at the start of the text under the stream base (std::dec, std::hex,
    // std::oct); 0 when none can be read.
    std::uint32_t ToUnsigned(std::ios_base& (*base)(std::ios_base&) = std::dec) const;
    double ToDouble() const;

    bool ContainsAnyOf(const RVKString& set, std::uint32_t start) const;
    // At most `count` units from `start`; std::out_of_range for a start beyond the length of a
    // non-empty text.
    RVKString SubString(std::size_t start, std::size_t count) const;
    bool HasSpecialCharacters() const;
    bool IsValidFileName() const;
    RVKString Trim(const RVKString& set) const;
    // Appends the non-empty pieces between delimiters; 0 for an empty delimiter set, else 1.
    std::int32_t Tokenize(const RVKString& delimiters, std::vector<RVKString>& pieces) const;
    RVKString& ReplaceAll(const RVKString& find, const RVKString& replacement);

    RVKString& operator+=(const char* utf8);

    std::int32_t AppendNumber(std::int32_t value);
    std::int32_t AppendNumber(std::uint32_t value);
    std::int32_t AppendNumber(std::int64_t value);
    std::int32_t AppendNumber(std::uint64_t value);
};

bool operator==(const RVKString& left, const char* utf8);
bool operator==(const char* utf8, const RVKString& right);
bool operator==(const RVKString& left, const wchar_t* wide);
bool operator==(const wchar_t* wide, const RVKString& right);

RVKString operator+(const RVKString& left, const char* utf8);
RVKString operator+(const char* utf8, const RVKString& right);
RVKString operator+(const RVKString& left, const wchar_t* wide);
RVKString operator+(const wchar_t* wide, const RVKString& right);
