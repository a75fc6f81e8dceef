#include "package_fixture.h"

#include <stdexcept>

#include "sandbox/sandbox.h"

namespace vk::test {
namespace fs = std::filesystem;

fs::path make_payload(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [relative, content] : files) write_text(folder / relative, content);
    return folder;
}

fs::path make_package(const fs::path& folder, tools::PackageSpec spec) {
    fs::create_directories(folder);
    spec.stub = package_stub_executable();
    fs::path output = folder / kPackageFileName;
    std::string error;
    if (!tools::build_package(spec, output, error)) throw std::runtime_error("package builder: " + error);
    fs::permissions(output, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return output;
}

fs::path make_sample_package(const fs::path& folder) {
    tools::PackageSpec spec;
    spec.payload = make_payload(folder / "payload-src", {{"Version.txt", "Version 22.5.7\n"},
                                                         {"KEVInfo.txt", "kev info\n"},
                                                         {"HashOfHashFileList.txt", "hashes\n"},
                                                         {"l64/invcol", "#!/bin/sh\necho inventory\n"},
                                                         {"l64/lib/libhelper.so", "not really a library\n"},
                                                         {"payload/firmware.bin", std::string(4096, 'F')},
                                                         {"plugin.log", "plugin log line\n"},
                                                         {"notes.txt", "release notes text\n"}});
    return make_package(folder, spec);
}

void corrupt_entry_crc(const fs::path& package, const std::string& entry_name) {
    constexpr std::size_t kLocalNameOffset = 30, kLocalCrcOffset = 14;
    constexpr std::size_t kCentralNameOffset = 46, kCentralCrcOffset = 16;
    std::string bytes = read_text(package);
    int changed = 0;
    for (std::size_t at = bytes.find(entry_name); at != std::string::npos; at = bytes.find(entry_name, at + 1)) {
        if (at >= kLocalNameOffset && bytes.compare(at - kLocalNameOffset, 4, "PK\3\4") == 0) {
            bytes[at - kLocalNameOffset + kLocalCrcOffset] ^= 0x5a;
            ++changed;
        } else if (at >= kCentralNameOffset && bytes.compare(at - kCentralNameOffset, 4, "PK\1\2") == 0) {
            bytes[at - kCentralNameOffset + kCentralCrcOffset] ^= 0x5a;
            ++changed;
        }
    }
    if (changed != 2) throw std::runtime_error("no local and central header of " + entry_name);
    write_text(package, bytes);
}

void declare_entry_size(const fs::path& package, const std::string& entry_name, std::uint64_t size) {
    constexpr std::size_t kLocalNameOffset = 30, kCentralNameOffset = 46, kCentralSizeOffset = 24;
    constexpr std::size_t kZip64FieldSize = 12;
    auto le16 = [](const std::string& b, std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    };
    auto put = [](std::string& b, std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
    };
    std::string bytes = read_text(package);
    int changed = 0;
    for (std::size_t at = bytes.find(entry_name); at != std::string::npos; at = bytes.find(entry_name, at + 1)) {
        const std::size_t extra = at + entry_name.size();
        if (at >= kLocalNameOffset && bytes.compare(at - kLocalNameOffset, 4, "PK\3\4") == 0) {
            // The local Zip64 field's first value is the uncompressed size.
            const std::size_t end = extra + le16(bytes, at - kLocalNameOffset + 28);
            for (std::size_t field = extra; field + kZip64FieldSize <= end; field += 4 + le16(bytes, field + 2)) {
                if (le16(bytes, field) == 1) put(bytes, field + 4, size, 8), ++changed;
            }
        } else if (at >= kCentralNameOffset && bytes.compare(at - kCentralNameOffset, 4, "PK\1\2") == 0) {
            // The central header's extra fields (at least 16 bytes) become a Zip64 field with the
            // size alone and a filler field, so no offset of the archive moves.
            const std::size_t length = le16(bytes, at - kCentralNameOffset + 30);
            if (length < kZip64FieldSize + 4) continue;
            put(bytes, at - kCentralNameOffset + kCentralSizeOffset, 0xFFFFFFFF, 4);
            put(bytes, extra, 1, 2), put(bytes, extra + 2, 8, 2), put(bytes, extra + 4, size, 8);
            put(bytes, extra + kZip64FieldSize, 0xCAFE, 2), put(bytes, extra + kZip64FieldSize + 2, length - 16, 2);
            for (std::size_t i = extra + 16; i < extra + length; ++i) bytes[i] = '\0';
            ++changed;
        }
    }
    if (changed != 2) throw std::runtime_error("no Zip64 size in both headers of " + entry_name);
    write_text(package, bytes);
}

}  // namespace vk::test
