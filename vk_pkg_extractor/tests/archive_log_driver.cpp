// Runs one archive operation with the real logger, for the log-line tests in the sandbox rig.
// Usage: vk_archive_log_driver temp | extract PKG|- DIR | list PKG | hashes DIR | prepare DIR
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "model/extract.h"
#include "utility/utility.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace {

// "-" skips storing, so a command then runs with no package descriptor; otherwise the path and a
// fresh read-only descriptor go into the package record.
void install_package(const std::string& path) {
    if (path == "-") return;  // PACKAGE_FILE stays without a descriptor
    vk::lock_package_file().store(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Missing arguments become empty strings, so each command reads only what it needs; the log
// folders are reached and the logger started before any command, so every command's lines reach
// the real log files.
int run(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    std::string first = argc > 2 ? argv[2] : "";
    std::string second = argc > 3 ? argv[3] : "";
    vk::hold_log_folders(vk::reach_log_folders());
    vk::init_logger("", false, 0);
    if (command == "temp") {
        std::string path;
        // Prints the returned code and the path that was filled in, even when the code reports a
        // failure.
        int code = vk::compuate_space_and_extract(path);
        std::printf("%d %s\n", code, path.c_str());
    } else if (command == "extract") {
        install_package(first);
        std::printf("%s\n", std::string(vk::extract_error_name(vk::extract_package(second))).c_str());
    } else if (command == "list") {
        install_package(first);
        vk::PackageListing listing = vk::list_package_files();
        std::printf("%s %zu\n", std::string(vk::extract_error_name(listing.error)).c_str(), listing.names.size());
    } else if (command == "hashes") {
        vk::log_archive_hashes(first);
    } else if (command == "prepare") {
        // open_top gives an owned descriptor of the folder, and both the l64 correction and the
        // permission change work through it.
        const vk::UniqueFd top = vk::layout::open_top(first);
        vk::correct_dir_structure(top.get(), first, "l64");
        std::printf("%d\n", vk::add_execute_permission(top.get(), first) ? 1 : 0);
    } else {
        std::fputs("unknown command\n", stderr);
        return 2;
    }
    return 0;
}

}  // namespace

// Exceptions are caught so the sandbox sees exit code 3 instead of an abort; 2 marks an unknown
// command and 0 every known one.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        return 3;
    }
}
