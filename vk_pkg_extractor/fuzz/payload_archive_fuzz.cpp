// Input: the bytes of a package file (a stub followed by the payload archive). The archive is
// listed, package.xml is read out of it, and everything is extracted into a fresh temporary
// folder, as a run does with its own file.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_file_manager/package_file.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace {

// The input as a file of its own, with a descriptor that the archive reader can seek.
vk::UniqueFd package_file_of(const std::uint8_t* data, std::size_t size) {
    vk::UniqueFd fd(::memfd_create("payload_archive_fuzz", MFD_CLOEXEC));
    std::size_t written = 0;
    while (fd.valid() && written < size) {
        const ssize_t n = ::write(fd.get(), data + written, size - written);
        if (n <= 0) return vk::UniqueFd();
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

void read_package_xml(int descriptor) {
    std::string error;
    std::unique_ptr<vk::PayloadArchive> archive = vk::PayloadArchive::open(descriptor, error);
    if (!archive) return;
    (void)archive->total_uncompressed_size();
    std::string content;
    (void)archive->read_entry("package.xml", content, error);
}

void extract_into_temporary_folder() {
    char pattern[] = "/tmp/payload_archive_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    (void)vk::extract_package(pattern);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vk::UniqueFd fd = package_file_of(data, size);
    if (!fd.valid()) return 0;
    const int descriptor = fd.get();
    vk::lock_package_file().store("payload_archive_fuzz.BIN", fd.release());
    (void)vk::list_package_files();
    {
        vk::PackageFileGuard package = vk::lock_package_file();
        read_package_xml(descriptor);
    }
    extract_into_temporary_folder();
    vk::lock_package_file().clear();
    return 0;
}
