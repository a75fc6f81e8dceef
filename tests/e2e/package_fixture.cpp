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
    constexpr std::size_t kLocalNameOffset = 30, kCentralNameOffset = 46;
    constexpr std::uint16_t kZip64ExtraId = 1;
    auto le16 = [](const std::string& b, std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    };
    std::string bytes = read_text(package);
    int changed = 0;
    for (std::size_t at = bytes.find(entry_name); at != std::string::npos; at = bytes.find(entry_name, at + 1)) {
        std::size_t extra = 0, extra_size = 0;
        if (at >= kLocalNameOffset && bytes.compare(at - kLocalNameOffset, 4, "PK\3\4") == 0) {
            extra_size = le16(bytes, at - kLocalNameOffset + 28);
        } else if (at >= kCentralNameOffset && bytes.compare(at - kCentralNameOffset, 4, "PK\1\2") == 0) {
            extra_size = le16(bytes, at - kCentralNameOffset + 30);
        } else {
            continue;
        }
        // The uncompressed size is the first value of the Zip64 extra field.
        for (extra = at + entry_name.size(); extra + 12 <= at + entry_name.size() + extra_size;
             extra += 4 + le16(bytes, extra + 2)) {
            if (le16(bytes, extra) != kZip64ExtraId) continue;
            for (int i = 0; i < 8; ++i) bytes[extra + 4 + i] = static_cast<char>(size >> (8 * i));
            ++changed;
            break;
        }
    }
    if (changed != 2) throw std::runtime_error("no Zip64 size in both headers of " + entry_name);
    write_text(package, bytes);
}

}  // namespace vk::test
