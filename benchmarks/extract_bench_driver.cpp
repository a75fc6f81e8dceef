// Benchmark driver: extracts or lists a package through the front end's archive code, with
// the package installed as PACKAGE_FILE exactly as start-up does it (no logger).
// Usage: vk_extract_bench_driver extract PKG DIR | list PKG
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "vk_file_manager/package_file.h"
#include "vk_pkg_extractor/pkg_extractor.h"

int main(int argc, char** argv) {
    std::string command = argc > 2 ? argv[1] : "";
    std::string package = argc > 2 ? argv[2] : "";
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", package.c_str());
        return 2;
    }
    vk::lock_package_file().store(package, fd);
    if (command == "extract" && argc > 3) {
        vk::ExtractError result = vk::extract_package(argv[3]);
        std::printf("%s\n", std::string(vk::extract_error_name(result)).c_str());
        return result == vk::ExtractError::Success ? 0 : 1;
    }
    if (command == "list") {
        auto start = std::chrono::steady_clock::now();
        vk::PackageListing listing = vk::list_package_files();
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        std::printf("%zu entries in %.1f ms\n", listing.names.size(), elapsed.count());
        return listing.error == vk::ExtractError::Success && !listing.entry_failed ? 0 : 1;
    }
    std::fputs("usage: vk_extract_bench_driver extract PKG DIR | list PKG\n", stderr);
    return 2;
}
