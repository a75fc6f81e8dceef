/*
 * Builds the packages that the end-to-end tests run, and damages them in place. make_payload
 * writes a folder of given files, which make_package and make_sample_package hand to the package
 * builder; the builder puts the stub executable in front of the archive. package_of_archive
 * instead puts the stub in front of an archive that another tool wrote. corrupt_entry_crc and
 * declare_entry_size change a finished package file, and each_command_script turns argument lists
 * into shell text that runs one package several times in the sandbox.
 */
#include "package_fixture.h"

#include <stdexcept>

#include "sandbox/sandbox.h"
#include "tools/zip_records.h"

namespace vk::test {
namespace fs = std::filesystem;

fs::path make_payload(const fs::path& folder, const std::map<std::string, std::string>& files) {
    // The folder is emptied first, so files from an earlier call with the same folder cannot end
    // up in the new payload.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [relative, content] : files) write_text(folder / relative, content);
    return folder;
}

fs::path make_package(const fs::path& folder, tools::PackageSpec spec) {
    fs::create_directories(folder);
    // spec is taken by value, so setting the stub here leaves the caller's spec as it was.
    spec.stub = package_stub_executable();
    fs::path output = folder / kPackageFileName;
    std::string error;
    if (!tools::build_package(spec, output, error)) throw std::runtime_error("package builder: " + error);
    // Mode 0755: group and others may also read and run the package, so a run as a user other than
    // its owner can still start it.
    fs::permissions(output, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return output;
}

fs::path package_of_archive(const fs::path& folder, const std::string& archive) {
    fs::path package = folder / kPackageFileName;
    // Plain concatenation: offsets inside the appended archive still count from the archive's
    // first byte, not from the package's.
    write_text(package, read_text(package_stub_executable()) + archive);
    // Owner-only 0700, unlike the 0755 that make_package gives.
    fs::permissions(package, fs::perms::owner_all);
    return package;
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

// Looks back from each place where the name occurs, by the fixed header length, for a ZIP
// signature: 30 bytes for a local header, 46 for a central one. Exactly one of each must match, so
// a name held by two entries throws.
void corrupt_entry_crc(const fs::path& package, const std::string& entry_name) {
    // Every record of the CRC says the same wrong value (a local header's 0 stands for "see the
    // data descriptor" and stays): the records agree, the content does not.
    constexpr std::size_t kLocalNameOffset = 30, kLocalCrcOffset = 14;
    constexpr std::size_t kCentralNameOffset = 46, kCentralCrcOffset = 16;
    constexpr std::size_t kCrcSize = 4;
    std::string bytes = read_text(package);
    int changed = 0;
    std::size_t data = std::string::npos;
    std::string crc;
    for (std::size_t at = bytes.find(entry_name); at != std::string::npos; at = bytes.find(entry_name, at + 1)) {
        if (at >= kLocalNameOffset && bytes.compare(at - kLocalNameOffset, 4, "PK\3\4") == 0) {
            // An all-zero local CRC means the value lives in the data descriptor, so that record
            // is left alone.
            if (bytes.compare(at - kLocalNameOffset + kLocalCrcOffset, kCrcSize, std::string(kCrcSize, '\0')) != 0) {
                // XOR with 0x5a always changes the byte, and the same XOR on every record keeps
                // the records equal to one another; for example, a first CRC byte 0x3c becomes
                // 0x66 in each of them.
                bytes[at - kLocalNameOffset + kLocalCrcOffset] ^= 0x5a;
            }
            // The search for the data descriptor starts from here, so it cannot find one that lies
            // before this entry.
            data = at;
            ++changed;
        } else if (at >= kCentralNameOffset && bytes.compare(at - kCentralNameOffset, 4, "PK\1\2") == 0) {
            // The untouched CRC is kept so that the descriptor search below can recognise this
            // entry's descriptor.
            crc = bytes.substr(at - kCentralNameOffset + kCentralCrcOffset, kCrcSize);
            bytes[at - kCentralNameOffset + kCentralCrcOffset] ^= 0x5a;
            ++changed;
        }
    }
    if (changed != 2) throw std::runtime_error("no local and central header of " + entry_name);
    // The data descriptor that follows the entry's data, when it has one.
    for (std::size_t at = bytes.find("PK\7\10", data); data != std::string::npos && at != std::string::npos;
         at = bytes.find("PK\7\10", at + 1)) {
        // The first descriptor after the entry that carries the entry's original CRC is taken as
        // its own; only that one is changed.
        if (bytes.compare(at + 4, kCrcSize, crc) == 0) {
            bytes[at + 4] ^= 0x5a;
            break;
        }
    }
    write_text(package, bytes);
}

void declare_entry_size(const fs::path& package, const std::string& entry_name, std::uint64_t size) {
    std::string error;
    if (!tools::declare_entry_size(package, entry_name, size, error)) throw std::runtime_error(error);
}

// For example, {{"--list"}, {"-q"}} gives two runs, with output in out0 and out1 and status in rc0
// and rc1.
std::string each_command_script(const std::vector<std::vector<std::string>>& commands) {
    std::string script;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // When the script runs as sh -c SCRIPT PACKAGE, "$0" is the package path.
        script += "\"$0\"";
        for (const std::string& arg : commands[i]) script += " " + arg;
        // Runs are joined by ';', so a failing run does not stop the later ones, and each rc file
        // takes the $? of its own run.
        script += " > \"$VK_SANDBOX_WORK/out" + std::to_string(i) + "\" </dev/null; echo $? > \"$VK_SANDBOX_WORK/rc" +
                  std::to_string(i) + "\"; ";
    }
    return script;
}

}  // namespace vk::test
