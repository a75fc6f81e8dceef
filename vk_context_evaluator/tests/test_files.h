// Test helpers: a private temporary folder and UTF-16 encoding of test documents.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vk_context_evaluator/debug_format.h"

namespace vk {

// Lets GoogleTest print records in their diagnostic form.
template <typename T>
requires(std::is_class_v<T> && !std::is_same_v<T, std::string>) auto operator<<(std::ostream& out, const T& value)
    -> decltype(write_value(std::declval<DebugWriter&>(), value), out) {
    // The trailing decltype confines this overload to class types that have a write_value
    // overload, and std::string is excluded so that its own operator<< keeps being used.
    return out << debug_string(value);
}

}  // namespace vk

namespace vk::test {

// Creates a uniquely named directory on construction and removes it with all of its contents on
// destruction; copying is deleted so that only one object removes the directory.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vk_reader_test.XXXXXX").string();
        // mkdtemp overwrites the XXXXXX suffix inside pattern's buffer, so on success pattern
        // holds the created path; on failure path_ is left empty.
        path_ = ::mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes `bytes` to a file of this folder and returns its path.
    std::string write(const std::string& name, std::string_view bytes) const {
        std::string file = path_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned; binary mode keeps the bytes unchanged.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-8 (BMP and supplementary characters) to UTF-16 with a byte-order mark.
inline std::string to_utf16(std::string_view utf8, bool big_endian) {
    std::string out = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    // Writes one UTF-16 unit as two bytes, with the high byte first for big endian and the low
    // byte first otherwise.
    auto put = [&](unsigned unit) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask 0x7F >> len keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for
        // 3 and 0x07 for 4. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        unsigned code = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        // A code point above the BMP becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

inline std::string fixture_path(const std::string& relative) { return std::string(VK_FIXTURE_DIR) + "/" + relative; }

}  // namespace vk::test
