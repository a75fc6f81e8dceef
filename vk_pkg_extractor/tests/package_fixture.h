// Test support: scratch folders, payload trees and packages installed as PACKAGE_FILE.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/fake_front_end.h"
#include "tools/package_builder.h"
#include "vk_file_manager/package_file.h"

namespace vk::test {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "vk-archive-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The payload of a typical package: relative name -> content ("/" at the end: folder).
inline std::map<std::string, std::string> sample_payload() {
    return {
        {"Version.txt", "1.2.3\n"},
        {"KEVConfig.xml", "<KEVConfig/>\n"},
        {"empty.txt", ""},
        {"l64/", ""},
        {"l64/plugin", "#!/bin/sh\necho plugin\n"},
        {"l64/lib/", ""},
        {"l64/lib/libx.so", std::string(5000, 'x')},
        {"payload/", ""},
        {"payload/image.bin", std::string(300000, 'i') + "end"},
    };
}

inline void write_payload(const fs::path& folder, const std::map<std::string, std::string>& payload) {
    fs::create_directories(folder);
    for (const auto& [name, content] : payload) {
        if (name.back() == '/') {
            fs::create_directories(folder / name);
        } else {
            write_file(folder / name, content);
        }
    }
}

// Builds a package from `spec` (stub and payload filled in when empty) below `scratch`.
inline fs::path build_package(const ScratchFolder& scratch, tools::PackageSpec spec,
                              const std::string& name = "pkg.BIN") {
    if (spec.stub.empty()) {
        spec.stub = scratch / "stub";
        // The program may hold the archive's signatures as data: they are never searched.
        write_file(spec.stub, fake_front_end("stub bytes in front of the archive PK\x01\x02"));
    }
    fs::path output = scratch / name;
    std::string error;
    EXPECT_TRUE(tools::build_package(spec, output, error)) << error;
    return output;
}

// Installs the package as PACKAGE_FILE for the test's lifetime and empties the record after.
class InstalledPackage {
public:
    explicit InstalledPackage(const fs::path& package) {
        int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << package;
        lock_package_file().store(package.string(), fd);
    }
    ~InstalledPackage() { lock_package_file().clear(); }
    InstalledPackage(const InstalledPackage&) = delete;
    InstalledPackage& operator=(const InstalledPackage&) = delete;
};

}  // namespace vk::test
