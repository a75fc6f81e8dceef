#include "zip_payload_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

namespace vk {
namespace detail {
namespace {

constexpr std::size_t kEntryReadBlock = 64 * 1024;
constexpr const char* kEntryNotFound = "specified file not found in archive";

}  // namespace

std::unique_ptr<ZipPayloadArchive> ZipPayloadArchive::open_zip(int descriptor, std::string& error) {
    auto zip = std::make_unique<ZipPayloadArchive>();
    if (descriptor < 0 || !locate_archive_window(descriptor, zip->window_)) {
        error = std::strerror(EBADF);
        return nullptr;
    }
    if (!zip->read_directory(error)) return nullptr;
    return zip;
}

bool ZipPayloadArchive::read_directory(std::string& error) {
    ArchiveReader reader = start_pass(error);
    if (!reader) return false;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return true;
        if (status < ARCHIVE_WARN) {
            // The central directory is read with the first header: a damaged one fails the open.
            if (names_.empty()) {
                error = reader_error(reader.get());
                return false;
            }
            entry_failed_ = true;
            entry_error_ = reader_error(reader.get());
            return true;
        }
        const char* name = archive_entry_pathname(entry);
        names_.emplace_back(name != nullptr ? name : "");
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            total_size_ += static_cast<std::uint64_t>(archive_entry_size(entry));
        }
    }
}

ArchiveReader ZipPayloadArchive::start_pass(std::string& error) { return open_archive_reader(window_, error); }

bool ZipPayloadArchive::entry_names(std::vector<std::string>& names, std::string& error) {
    if (entry_failed_) {
        error = entry_error_;
        return false;
    }
    names = names_;
    return true;
}

std::uint64_t ZipPayloadArchive::total_uncompressed_size() { return total_size_; }

PayloadArchive::ReadStatus ZipPayloadArchive::read_entry(std::string_view name, std::string& content,
                                                         std::string& error) {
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
    char block[kEntryReadBlock];
    for (;;) {
        la_ssize_t n = archive_read_data(reader.get(), block, sizeof(block));
        if (n < 0) {
            error = reader_error(reader.get());
            return ReadStatus::Error;
        }
        if (n == 0) break;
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
