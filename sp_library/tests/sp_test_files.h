// A private folder under /tmp for one test, and UTF-16 file contents.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// Gives each test its own folder made by mkdtemp and removes the folder and everything in it
// afterwards. Files are written in binary mode so UTF-16 bytes reach the disk unchanged.
class SPFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/sp_test_XXXXXX";
        // An ASSERT failing in SetUp stops the test before the body runs with no folder.
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string path(const std::string& name) const { return m_folder + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    std::string m_folder;
};

// UTF-16 bytes of the text with a byte-order mark.
inline std::string utf16(const std::wstring& text, bool big_endian = false) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    auto put = [&](unsigned unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // Little-endian puts the low byte first and big-endian the high byte first, matching the
        // mark chosen above.
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    };
    for (wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);  // NOLINT(bugprone-signed-char-misuse,cert-str34-c): c is a wchar_t
        // Code points from 0x10000 upward become a surrogate pair. 0x10000 itself gives 0xD800
        // followed by 0xDC00.
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}
