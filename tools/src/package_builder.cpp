#include "tools/package_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "build_stop.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/files/unique_fd.h"
#include "zip_patcher.h"
#include "zip_writer.h"

namespace vk::tools {
namespace {

constexpr std::size_t kCopyBlock = 1024 * 1024;
constexpr mode_t kPackageMode = 0755;
// mkostemp's pattern: the last six characters are replaced by a unique name.
constexpr const char* kTemporarySuffix = ".XXXXXX";

std::string system_error(const std::filesystem::path& path) { return path.string() + ": " + std::strerror(errno); }

bool copy_stub(const std::filesystem::path& stub, int out, off_t& length, std::string& error) {
    length = 0;
    if (stub.empty()) return true;
    vk::UniqueFd in(::open(stub.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        if (!detail::build_stops(error)) error = system_error(stub);
        return false;
    }
    std::vector<char> block(kCopyBlock);
    for (;;) {
        if (detail::build_stops(error)) return false;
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

// The package being written: a hidden file of its own beside the output, owner-only until it is
// complete, removed unless it was renamed to the output.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::filesystem::path& output) {
        std::string pattern = (output.parent_path() / ("." + output.filename().string() + kTemporarySuffix)).string();
        fd_ = vk::UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_.get() >= 0) path_ = pattern;
    }
    ~TemporaryOutput() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    int get() const { return fd_.get(); }

    // Closes the complete package, makes it executable and puts it in the output's place.
    bool install(const std::filesystem::path& output, std::string& error) {
        if (::fchmod(fd_.get(), kPackageMode) != 0 || !fd_.close_checked()) {
            error = system_error(path_);
            return false;
        }
        if (::rename(path_.c_str(), output.c_str()) != 0) {
            error = system_error(output);
            return false;
        }
        path_.clear();
        return true;
    }

private:
    vk::UniqueFd fd_;
    std::string path_;
};

// false with the reason when the output would be written inside the payload folder: the build
// would meet its own partial package there and pack it.
bool output_outside_payload(const std::filesystem::path& payload, const std::filesystem::path& output,
                            std::string& error) {
    struct stat folder {};
    if (payload.empty() || ::stat(payload.c_str(), &folder) != 0) return true;  // the listing tells why
    std::error_code ec;
    std::filesystem::path at =
        std::filesystem::canonical(output.parent_path().empty() ? "." : output.parent_path(), ec);
    if (ec) return true;  // the partial package cannot be made there either, and says why
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && vk::same_file(st, folder)) {
            error = output.string() + ": lies inside the payload folder " + payload.string() +
                    ", where the package would take itself in; write it elsewhere";
            return false;
        }
        if (at == at.parent_path()) return true;
        at = at.parent_path();
    }
}

// The entries of the payload folder, listed and checked before anything is written; false with
// the reason, also when the package would hold no entry at all.
bool payload_entries(const PackageSpec& spec, std::vector<detail::TreeEntry>& tree, std::string& error) {
    if (!spec.payload.empty() && !detail::list_payload(spec.payload, tree, error)) return false;
    if (!tree.empty() || !spec.raw_entries.empty()) return true;
    error = spec.payload.empty() ? std::string("nothing to pack: no payload folder and no entry")
                                 : spec.payload.string() +
                                       ": the payload folder is empty: the package would refuse its archive, which "
                                       "holds no files";
    return false;
}

}  // namespace

bool build_package(const PackageSpec& spec, const std::filesystem::path& output, std::string& error) {
    if (output.filename().empty()) {
        error = output.string() + ": not a file name";
        return false;
    }
    std::vector<detail::TreeEntry> tree;
    if (!output_outside_payload(spec.payload, output, error) || !payload_entries(spec, tree, error)) return false;
    TemporaryOutput out(output);
    if (out.get() < 0) {
        error = system_error(output.parent_path() / ("." + output.filename().string() + kTemporarySuffix));
        return false;
    }
    off_t stub_length = 0;
    detail::UnixModeKept kept;
    if (!copy_stub(spec.stub, out.get(), stub_length, error) || !detail::write_zip(out.get(), spec, tree, kept, error) ||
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
    return out.install(output, error);
}

}  // namespace vk::tools
