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
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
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

namespace {

// Adds the file `opened` for `file_path` as entry_name; the error text on failure.
std::optional<std::string> add_opened_file(archive* writer, const OpenedDocument& opened, const std::string& file_path,
                                           const std::string& entry_name) {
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

// Adds files below a folder by their paths there: the folder of each file is opened from the top
// one name at a time, never through a link (the listing gives the files of a folder together, so
// each folder is opened about once).
class ListedFolders {
public:
    explicit ListedFolders(int top) : top_(top) {}

    // Adds the regular file `path` (below the top) as entry_name; `top_text` names the top.
    std::optional<std::string> add(archive* writer, const std::string& path, const std::string& top_text,
                                   const std::string& entry_name) {
        const std::string file_text = join_path(top_text, path);
        const std::size_t slash = path.rfind('/');
        const std::string_view folder =
            slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
        if (!held_.valid() || folder != name_) {
            name_ = std::string(folder);
            held_ = open_folder_below(top_, folder);
            if (!held_.valid()) return fmt::format("{}: {}", PackageText(file_text), errno_text(errno));
        }
        const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        return add_opened_file(writer, open_document_at(held_.get(), last), file_text, entry_name);
    }

    // Whether `path` (below the top, its folder opened by add()) is a link to a folder: such a
    // link is passed over, never walked into.
    bool folder_link(const std::string& path) const {
        if (!held_.valid()) return false;
        const std::string last = path.substr(path.rfind('/') + 1);
        struct stat link {
        }, target{};
        return ::fstatat(held_.get(), last.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
               ::fstatat(held_.get(), last.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    }

private:
    int top_;
    std::string name_;
    UniqueFd held_;
};

}  // namespace

std::optional<std::string> add_file_to_zip(archive* writer, const std::string& file_path,
                                           const std::string& entry_name) {
    // Only a regular file is read, never through a link in its last name, and nothing under its
    // name can block the run.
    return add_opened_file(writer, open_document(file_path), file_path, entry_name);
}

std::optional<std::string> add_file_at_to_zip(archive* writer, int top, const std::string& name,
                                              const std::string& top_text, const std::string& entry_name) {
    ListedFolders folders(top);
    return folders.add(writer, name, top_text, entry_name);
}

std::optional<std::string> add_dir_to_zip(archive* writer, int top, std::string_view folder,
                                          const std::string& top_text) {
    // Walked through the folders' descriptors without following a link: a link to a folder is
    // passed over, and a link to anything else is refused as a file that is not regular.
    std::vector<std::string> files;
    if (const int error = layout::list_files_below(top, folder, files); error != 0) {
        return fmt::format("cannot list {}: {}", PackageText(join_path(top_text, std::string(folder))),
                           errno_text(error));
    }
    ListedFolders folders(top);
    const std::size_t inside = folder.size() + 1;
    for (const std::string& path : files) {
        if (auto error = folders.add(writer, path, top_text, kPayloadPrefix + path.substr(inside))) {
            if (!folders.folder_link(path)) return error;
            VK_LOG(DebugLog, "add_dir_to_zip(): skipped {}: a link to a folder is not followed",
                   PackageText(join_path(top_text, path)));
        }
    }
    return std::nullopt;
}

std::optional<std::string> build_staging_archive(int top, const std::string& folder, const std::string& archive_path) {
    const HeapKeptWhileWriting heap;
    ZipWriter writer;
    if (auto failure = open_zip(archive_path, writer)) return failure;
    for (const char* name : {kPackageXmlName, kSignName}) {
        if (auto failure = add_file_at_to_zip(writer.get(), top, name, folder, name)) return failure;
    }
    struct stat info {};
    if (::fstatat(top, kMldsaSignName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto failure = add_file_at_to_zip(writer.get(), top, kMldsaSignName, folder, kMldsaSignName)) {
            return failure;
        }
    }
    if (auto failure = add_dir_to_zip(writer.get(), top, kPayloadName, folder)) return failure;
    return close_zip(writer);
}

std::optional<std::string> build_staging_archive(const std::string& folder, const std::string& archive_path) {
    const UniqueFd top = open_run_folder(folder);
    if (!top.valid()) return fmt::format("cannot open {}: {}", PackageText(folder), errno_text(errno));
    return build_staging_archive(top.get(), folder, archive_path);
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
