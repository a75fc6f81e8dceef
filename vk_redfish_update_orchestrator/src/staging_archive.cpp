// The staging archive: libarchive's ZIP writer fed in fixed-size blocks, so memory stays
// small whatever the payload.
#include "vk_redfish_update_orchestrator/staging_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "folder_path.h"
#include "vk_common_utility/bounded_read.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/created_file.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;  // on the stack: no allocation per file
constexpr mode_t kEntryMode = 0100644;
// While the archive is written, freed heap below this size stays with the process: the
// writer allocates and frees its compression state for every entry, and giving that memory
// back to the system each time costs more than compressing a small file.
constexpr int kArchiveTrimThreshold = 16 * 1024 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;
// Deflate level of every entry.
constexpr char kCompressionLevel[] = "6";
constexpr char kPayloadPrefix[] = "payload/";
constexpr char kPayloadName[] = "payload";
constexpr char kPackageXmlName[] = "package.xml";
constexpr char kSignName[] = "package.xml.sign";
constexpr char kMldsaSignName[] = "package.xml.mldsa87.sign";

struct EntryCloser {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Entry = std::unique_ptr<archive_entry, EntryCloser>;

std::string writer_error(archive* writer) {
    const char* text = archive_error_string(writer);
    return text != nullptr ? text : "unknown archive error";
}

std::string with_slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The current local time as the archive stores it (ZIP keeps local MS-DOS time).
std::time_t now() { return ::time(nullptr); }

// Holds the raised trim threshold for its lifetime.
class HeapKeptWhileWriting {
public:
    HeapKeptWhileWriting() { (void)::mallopt(M_TRIM_THRESHOLD, kArchiveTrimThreshold); }
    ~HeapKeptWhileWriting() { (void)::mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold); }
    HeapKeptWhileWriting(const HeapKeptWhileWriting&) = delete;
    HeapKeptWhileWriting& operator=(const HeapKeptWhileWriting&) = delete;
};

}  // namespace

void ZipWriterCloser::operator()(archive* writer) {
    archive_write_free(writer);
    if (file >= 0) ::close(file);
    file = -1;
}

std::optional<std::string> open_zip(const std::string& path, ZipWriter& writer) {
    writer.reset(archive_write_new());
    if (!writer) return std::string("out of memory");
    OpenedDocument file = open_creating_file(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kDocumentFileMode);
    if (file.result != BoundedRead::Ok) {
        writer.reset();
        return write_refusal_text(path, file);
    }
    writer.get_deleter().file = file.fd.release();
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_option(writer.get(), "zip", "compression-level", kCompressionLevel) != ARCHIVE_OK ||
        archive_write_open_fd(writer.get(), writer.get_deleter().file) != ARCHIVE_OK) {
        std::string error = writer_error(writer.get());
        writer.reset();
        return error;
    }
    return std::nullopt;
}

std::optional<std::string> add_file_to_zip(archive* writer, const std::string& file_path,
                                           const std::string& entry_name) {
    // Only a regular file is read, never through a link in its last name, and nothing under its
    // name can block the run.
    const OpenedDocument opened = open_document(file_path);
    if (opened.result != BoundedRead::Ok) return document_refusal_text(file_path, opened);
    const UniqueFd& fd = opened.fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fmt::format("{}: {}", PackageText(file_path), errno_text(errno));
    Entry entry(archive_entry_new());
    if (!entry) return std::string("out of memory");
    archive_entry_set_pathname(entry.get(), with_slashes(entry_name).c_str());
    archive_entry_set_mode(entry.get(), kEntryMode);
    archive_entry_set_size(entry.get(), info.st_size);
    archive_entry_set_mtime(entry.get(), now(), 0);
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return writer_error(writer);

    char block[kCopyBlock];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fmt::format("{}: {}", PackageText(file_path), errno_text(errno));
        if (n == 0) break;
        if (archive_write_data(writer, block, static_cast<std::size_t>(n)) != n) return writer_error(writer);
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) return writer_error(writer);
    return std::nullopt;
}

std::optional<std::string> add_dir_to_zip(archive* writer, const std::string& base, const std::string& folder) {
    std::vector<std::string> files;
    const auto skipped = [](const std::string& path) {
        VK_LOG(DebugLog, "add_dir_to_zip(): skipped {}: it leads to a folder already on the path", PackageText(path));
    };
    if (walk_directory(folder, files, skipped) != 0) return fmt::format("cannot list {}", folder);
    const std::string prefix = base.empty() || base.back() == '/' ? base : base + "/";
    for (const std::string& path : files) {
        const std::string relative = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
        if (auto error = add_file_to_zip(writer, path, kPayloadPrefix + relative)) return error;
    }
    return std::nullopt;
}

std::optional<std::string> build_staging_archive(const std::string& folder, const std::string& archive_path) {
    const HeapKeptWhileWriting heap;
    ZipWriter writer;
    if (auto failure = open_zip(archive_path, writer)) return failure;
    if (auto failure = add_file_to_zip(writer.get(), join_path(folder, kPackageXmlName), kPackageXmlName))
        return failure;
    if (auto failure = add_file_to_zip(writer.get(), join_path(folder, kSignName), kSignName)) return failure;
    const std::string mldsa = join_path(folder, kMldsaSignName);
    struct stat info {};
    if (::lstat(mldsa.c_str(), &info) == 0) {
        if (auto failure = add_file_to_zip(writer.get(), mldsa, kMldsaSignName)) return failure;
    }
    const std::string payload = join_path(folder, kPayloadName);
    if (auto failure = add_dir_to_zip(writer.get(), payload, payload)) return failure;
    return close_zip(writer);
}

std::optional<std::string> close_zip(ZipWriter& writer) {
    std::optional<std::string> error;
    if (archive_write_close(writer.get()) != ARCHIVE_OK) error = writer_error(writer.get());
    const int file = std::exchange(writer.get_deleter().file, -1);
    if (file >= 0 && ::close(file) != 0 && !error) error = errno_text(errno);
    writer.reset();
    return error;
}

}  // namespace vk
