#include "tools/package_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vk_common_utility/unique_fd.h"
#include "zip_patcher.h"
#include "zip_writer.h"

namespace vk::tools {
namespace {

constexpr std::size_t kCopyBlock = 1024 * 1024;
constexpr mode_t kPackageMode = 0755;

std::string system_error(const std::filesystem::path& path) { return path.string() + ": " + std::strerror(errno); }

bool copy_stub(const std::filesystem::path& stub, int out, off_t& length, std::string& error) {
    length = 0;
    if (stub.empty()) return true;
    vk::UniqueFd in(::open(stub.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        error = system_error(stub);
        return false;
    }
    std::vector<char> block(kCopyBlock);
    for (;;) {
        ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = system_error(stub);
            return false;
        }
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = std::string("writing the package: ") + std::strerror(errno);
                return false;
            }
            done += w;
        }
        length += n;
    }
}

}  // namespace

bool build_package(const PackageSpec& spec, const std::filesystem::path& output, std::string& error) {
    vk::UniqueFd out(::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kPackageMode));
    if (out.get() < 0) {
        error = system_error(output);
        return false;
    }
    off_t stub_length = 0;
    detail::UnixModeKept kept;
    if (!copy_stub(spec.stub, out.get(), stub_length, error) || !detail::write_zip(out.get(), spec, kept, error) ||
        !detail::patch_zip(out.get(), stub_length, !spec.offsets_from_archive, kept, error)) {
        return false;
    }
    if (spec.truncate_bytes > 0) {
        struct stat st {};
        off_t cut = static_cast<off_t>(spec.truncate_bytes);
        if (::fstat(out.get(), &st) != 0 || ::ftruncate(out.get(), st.st_size > cut ? st.st_size - cut : 0) != 0) {
            error = system_error(output);
            return false;
        }
    }
    if (!out.close_checked()) {
        error = system_error(output);
        return false;
    }
    return true;
}

}  // namespace vk::tools
