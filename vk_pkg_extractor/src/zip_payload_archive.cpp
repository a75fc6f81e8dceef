#include "zip_payload_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "central_names.h"
#include "vk_common_utility/bounded_read.h"

namespace vk {
namespace detail {
namespace {

constexpr std::size_t kEntryReadBlock = 64 * 1024;
constexpr const char* kEntryNotFound = "specified file not found in archive";

// The file an index belongs to: the same descriptor, still naming the same unchanged file.
struct FileIdentity {
    int descriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const {
        return descriptor == other.descriptor && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::optional<FileIdentity> identity_of(int descriptor) {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) return std::nullopt;
    return FileIdentity{descriptor, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// The index of the last archive opened (in a run: the package file's).
std::mutex g_index_mutex;
FileIdentity g_index_identity;
std::shared_ptr<const ZipPayloadArchive::Index> g_index;

}  // namespace

std::unique_ptr<ZipPayloadArchive> ZipPayloadArchive::open_zip(int descriptor, std::string& error) {
    std::optional<FileIdentity> identity = descriptor >= 0 ? identity_of(descriptor) : std::nullopt;
    if (!identity) {
        error = std::strerror(EBADF);
        return nullptr;
    }
    auto zip = std::make_unique<ZipPayloadArchive>();
    std::lock_guard<std::mutex> lock(g_index_mutex);
    if (g_index && g_index_identity == *identity) {
        zip->index_ = g_index;
        return zip;
    }
    auto index = std::make_shared<Index>();
    if (!locate_archive_window(descriptor, index->window)) {
        error = std::strerror(EBADF);
        return nullptr;
    }
    if (!read_index(*index, error)) return nullptr;
    index->name_with_nul = first_name_with_nul(index->window);
    g_index = index;
    g_index_identity = *identity;
    zip->index_ = std::move(index);
    return zip;
}

bool ZipPayloadArchive::read_index(Index& index, std::string& error) {
    ArchiveReader reader = open_archive_reader(index.window, error);
    if (!reader) return false;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return true;
        if (status < ARCHIVE_WARN) {
            // The central directory is read with the first header: a damaged one fails the open.
            if (index.names.empty()) {
                error = reader_error(reader.get());
                return false;
            }
            index.entry_failed = true;
            index.entry_error = reader_error(reader.get());
            return true;
        }
        const char* name = archive_entry_pathname(entry);
        index.names.emplace_back(name != nullptr ? name : "");
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            // Declared sizes are the archive's word: their sum saturates instead of wrapping.
            const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            index.total_size = size > UINT64_MAX - index.total_size ? UINT64_MAX : index.total_size + size;
        }
    }
}

ArchiveReader ZipPayloadArchive::start_pass(std::string& error) {
    // The index is shared and never changed, so its window outlives every reader.
    return open_archive_reader(index_->window, error);
}

bool ZipPayloadArchive::entry_names(std::vector<std::string>& names, std::string& error) {
    if (index_->entry_failed) {
        error = index_->entry_error;
        return false;
    }
    names = index_->names;
    return true;
}

std::uint64_t ZipPayloadArchive::total_uncompressed_size() { return index_->total_size; }

PayloadArchive::ReadStatus ZipPayloadArchive::read_entry(std::string_view name, std::string& content,
                                                         std::string& error) {
    // A complete index answers "not found" without another pass over the entries.
    if (!index_->entry_failed && std::find(index_->names.begin(), index_->names.end(), name) == index_->names.end()) {
        error = kEntryNotFound;
        return ReadStatus::NotFound;
    }
    ArchiveReader reader = start_pass(error);
    if (!reader) return ReadStatus::Error;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            error = kEntryNotFound;
            return ReadStatus::NotFound;
        }
        if (status < ARCHIVE_WARN) {
            error = reader_error(reader.get());
            return ReadStatus::Error;
        }
        const char* entry_name = archive_entry_pathname(entry);
        if (entry_name != nullptr && name == entry_name) break;
    }
    std::string data;
    // Sized once from the recorded size, never beyond the limit (a recorded size may lie).
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        data.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(archive_entry_size(entry)), kMaxDocumentBytes)));
    }
    char block[kEntryReadBlock];
    for (;;) {
        la_ssize_t n = archive_read_data(reader.get(), block, sizeof(block));
        if (n < 0) {
            error = reader_error(reader.get());
            return ReadStatus::Error;
        }
        if (n == 0) break;
        // Counted on the inflated bytes: a document past the limit is refused, not read on.
        if (data.size() + static_cast<std::size_t>(n) > kMaxDocumentBytes) {
            error = document_too_large_text(name);
            return ReadStatus::TooLarge;
        }
        data.append(block, static_cast<std::size_t>(n));
    }
    content = std::move(data);
    return ReadStatus::Ok;
}

}  // namespace detail

std::unique_ptr<PayloadArchive> PayloadArchive::open(int descriptor, std::string& error) {
    return detail::ZipPayloadArchive::open_zip(descriptor, error);
}

}  // namespace vk
