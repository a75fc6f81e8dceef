// SPException: what the SP classes throw, an integer code and a message.
#pragma once

#include <cstdint>

#include "sp_library/sp_string.h"

inline constexpr std::int32_t kSPErrorFileOpen = 6046;     // the file cannot be opened
inline constexpr std::int32_t kSPErrorFileMissing = 6047;  // missing, cannot be examined, or a folder

class SPException {
public:
    SPException(std::int32_t code, const SPUString& message) : m_code(code), m_message(message) {}
    SPException(std::int32_t code, const char* message) : m_code(code), m_message(message == nullptr ? "" : message) {}
    SPException(std::int32_t code, const wchar_t* message)
        : m_code(code), m_message(message == nullptr ? L"" : message) {}
    SPException(const SPException&) = default;
    SPException& operator=(const SPException&) = default;
    virtual ~SPException();

    std::int32_t GetCode() const { return m_code; }
    SPUString GetMessage() const { return m_message; }
    // Valid while the exception lives.
    const wchar_t* GetMessageText() const { return m_message.c_str(); }
    SPString GetNarrowMessage() const { return SPString(m_message.c_str()); }

private:
    std::int32_t m_code;
    SPUString m_message;
};
