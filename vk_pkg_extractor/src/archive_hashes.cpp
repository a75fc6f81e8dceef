/*
 * Logs SHA-256 digests of the staging archive temp.exe inside a folder. open_staging_archive opens
 * the file once. log_archive_hashes hashes the whole file through that descriptor, rewinds it,
 * opens it as a ZIP archive and walks its entries with log_entry_hashes, which hashes each entry's
 * decompressed data through hash_entry. Headers are paired with the index's names by position, so
 * the nth header read gets the nth name. Every failure is logged at debug level and ends or skips
 * that step; nothing is returned to the caller.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "compression_method.h"
#include "vk_common_utility/process/sha256.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"
#include "zip_payload_archive.h"

#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

// Joined to the folder without checking for a trailing slash; a doubled slash still names the same
// file on POSIX.
constexpr const char* kStagingArchiveName = "/temp.exe";

// Digest of the whole file, read in blocks; 0, or the errno of a failed read.
int hash_file(int descriptor, std::string& digest) {
    Sha256 sha;
    // A nonzero return is an errno value from the read; the digest is then left untouched.
    if (int error = sha256_update_from(descriptor, sha)) return error;
    digest = sha.hex_digest();
    return 0;
}

// Digest of the current entry's decompressed content (of none when it is not `read`); false
// with the reader's text.
bool hash_entry(archive* reader, bool read, std::string& digest, std::string& error) {
    Sha256 sha;
    // When `read` is false the loop never runs, and the digest is that of empty content.
    while (read) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &data, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        // Codes below ARCHIVE_WARN are failures; a block returned with a warning is still hashed.
        if (status < ARCHIVE_WARN) {
            error = detail::reader_error(reader);
            return false;
        }
        sha.update(data, size);
    }
    digest = sha.hex_digest();
    return true;
}

void log_entry_hashes(const std::string& path, archive* reader, const detail::ZipPayloadArchive::Index& index) {
    const std::vector<std::string>& names = index.names;
    archive_entry* entry = nullptr;
    // `position` counts headers in the order the reader returns them and indexes the index's names
    // and records in that same order.
    for (std::size_t position = 0;; ++position) {
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return;
        // A fatal status, or a header beyond the indexed names, ends the walk because no name can
        // be paired with it; lesser failures below skip only the current entry.
        if (status == ARCHIVE_FATAL || position >= names.size()) {
            VK_LOG(DebugLog, "Error accessing file in  {} : {}", PackageText(path), PackageText(detail::reader_error(reader)));
            return;
        }
        const PackageText name(names[position]);
        const auto* unkept = index.unkept_name_at(position);
        // An entry whose header read failed, that is encrypted, or whose name the index did not
        // keep is logged and skipped without reading its data; the next header call moves past it.
        if (status < ARCHIVE_WARN || archive_entry_is_encrypted(entry) || unkept != nullptr) {
            VK_LOG(DebugLog, "Error accessing file in  {} : {}", PackageText(path),
                   PackageText(status < ARCHIVE_WARN               ? detail::reader_error(reader)
                               : archive_entry_is_encrypted(entry) ? std::string("Encrypted entry")
                                                                   : unkept->reason));
            continue;
        }
        std::string digest;
        std::string error;
        // Past the end of the index's records the content is always read; otherwise the entry's
        // record decides.
        const bool read = position >= index.records.size() || detail::content_is_read(index.records[position]);
        if (!hash_entry(reader, read, digest, error)) {
            VK_LOG(DebugLog, "Error reading file from {}: {}", name, PackageText(error));
            continue;
        }
        VK_LOG(DebugLog, "- {}: {}", name, PackageText(digest));
    }
}

}  // namespace

StagingArchive open_staging_archive(const std::string& folder) {
    StagingArchive archive{folder + kStagingArchiveName, UniqueFd()};
    // A missing file is only logged; the returned archive then holds no descriptor, and
    // log_archive_hashes returns at once for it.
    if (::access(archive.path.c_str(), F_OK) != 0) {
        VK_LOG(DebugLog, "temp.exe does not exist");
        return archive;
    }
    OpenedDocument opened = open_document_logged(archive.path);
    if (opened.result != BoundedRead::Ok) {
        VK_LOG(DebugLog, "Error opening file {} : {}", PackageText(archive.path), SystemError{opened.error_number});
        return archive;
    }
    archive.file = std::move(opened.fd);
    return archive;
}

// Takes the archive by value, so its descriptor is closed when this returns.
void log_archive_hashes(StagingArchive archive) {
    if (!archive.file.valid()) return;
    const std::string& path = archive.path;
    std::string digest;
    if (int read_error = hash_file(archive.file.get(), digest); read_error != 0) {
        VK_LOG(DebugLog, "Error reading file {}: {}", PackageText(path), SystemError{read_error});
        return;
    }
    VK_LOG(DebugLog, "SHA-256 hash of {}: {}", PackageText(path), PackageText(digest));

    // The archive is read again from its start, through the same descriptor.
    if (::lseek(archive.file.get(), 0, SEEK_SET) != 0) {
        VK_LOG(DebugLog, "Error opening file {} : {}", PackageText(path), SystemError{errno});
        return;
    }
    std::string error;
    // The ZIP reader uses the same descriptor; if either opening the archive or starting the pass
    // fails, `error` holds the reader's text.
    std::unique_ptr<detail::ZipPayloadArchive> zip = detail::ZipPayloadArchive::open_zip(archive.file.get(), error);
    detail::ArchiveReader reader = zip ? zip->start_pass(error) : nullptr;
    if (!reader) {
        VK_LOG(DebugLog, "Error opening file {} : {}", PackageText(path), PackageText(error));
        return;
    }
    VK_LOG(DebugLog, "Extracting contents of {}:", PackageText(path));
    log_entry_hashes(path, reader.get(), zip->index());
}

void log_archive_hashes(const std::string& folder) { log_archive_hashes(open_staging_archive(folder)); }

}  // namespace vk
