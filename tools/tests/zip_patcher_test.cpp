// The builder's rewrite of an archive behind the stub finds a local header offset held by a Zip64
// extra field as the package reads it: a field that runs past the end of the header's extra
// fields, or that ends before the offset, holds none, and the rewrite stops.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/fake_front_end.h"
#include "zip_patcher.h"

namespace vk::tools::detail {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t le64(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// python's zipfile writes "first.txt" and "a.txt"; the central header of "a.txt" then marks its
// local header offset, and its extra fields are FIELDS (a Python expression of `offset`, the
// offset that zipfile wrote), so that the last 8 bytes of the fields hold the offset.
const char kWriter[] = R"(import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("first.txt", b"first\n")
    info = zipfile.ZipInfo("a.txt", (2025, 12, 15, 12, 0, 0))
    offset = archive.fp.tell()
    archive.writestr(info, b"hello\n")
    info.extra = eval(sys.argv[2])
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<I", data, data.rfind(b"PK\x01\x02") + 42, 0xFFFFFFFF)
open(sys.argv[1], "wb").write(data)
)";

TEST(ZipPatcher, MovesTheOffsetThatAWholeZip64FieldHolds) {
    struct Case {
        const char* label;
        const char* fields;
        bool moved;
    };
    const Case cases[] = {
        {"Alone", "struct.pack('<HHQ', 1, 8, offset)", true},
        {"BehindAnotherField", "struct.pack('<HHBI', 0x5455, 5, 3, 0) + struct.pack('<HHQ', 1, 8, offset)", true},
        // The field declares 4 bytes more than the extra fields hold: no reader reads it.
        {"RunsPastTheEnd", "struct.pack('<HHQ', 1, 12, offset)", false},
        // A 4-byte field that ends before the offset, then 8 bytes of another field.
        {"EndsBeforeTheOffset", "struct.pack('<HHI', 1, 4, 0) + struct.pack('<HHQ', 0xCAFE, 8, offset)", false},
    };
    const std::string stub = test::fake_front_end(std::string(777, 's'));
    const fs::path folder = fs::path(::testing::TempDir()) / ("vk-zip-patcher-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "write.py") << kWriter;
    for (const Case& c : cases) {
        const fs::path archive = folder / (std::string(c.label) + ".zip");
        const std::string command =
            "python3 '" + (folder / "write.py").string() + "' '" + archive.string() + "' \"" + c.fields + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.label;
        const std::string written = read_file(archive);
        // The local header of "a.txt", the second in the archive.
        const std::size_t local_at = written.find("PK\3\4", 1);
        const fs::path package = folder / (std::string(c.label) + ".bin");
        std::ofstream(package, std::ios::binary) << stub << written;
        const int fd = ::open(package.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.label;
        std::string error;
        const bool patched = patch_zip(fd, static_cast<off_t>(stub.size()), true, UnixModeKept(2, false), error);
        ::close(fd);
        EXPECT_EQ(patched, c.moved) << c.label << ": " << error;
        const std::string after = read_file(package);
        // The last 8 bytes of the central header's extra fields, where every case holds the offset.
        const std::size_t header = after.rfind("PK\1\2");
        const std::size_t name_size = static_cast<unsigned char>(after[header + 28]);
        const std::size_t extra_size = static_cast<unsigned char>(after[header + 30]);
        const std::uint64_t held = le64(after, header + 46 + name_size + extra_size - 8);
        if (c.moved) {
            EXPECT_EQ(held, stub.size() + local_at) << c.label;
            EXPECT_EQ(after.compare(held, 4, "PK\3\4"), 0) << c.label;
        } else {
            EXPECT_EQ(error, "central header without its Zip64 offset") << c.label;
            EXPECT_EQ(held, local_at) << c.label;
        }
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vk::tools::detail
