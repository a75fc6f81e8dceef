// Exact comparisons of SP texts with plain texts in test expectations.
//
// SPString/SPUString derive from the standard strings and convert from them, so under C++20's
// reversed comparison candidates `EXPECT_EQ(sp_text, L"...")` is ambiguous for clang. These
// overloads match exactly and compare the characters, which is what the tests mean.
#pragma once

#include <string>
#include <string_view>

#include "sp_library/sp_string.h"

inline bool operator==(const SPString& left, const std::string& right) {
    return static_cast<const std::string&>(left) == right;
}
inline bool operator==(const SPUString& left, const std::wstring& right) {
    return static_cast<const std::wstring&>(left) == right;
}
inline bool operator==(const SPUString& left, const wchar_t* right) {
    return std::wstring_view(left) == std::wstring_view(right);
}
