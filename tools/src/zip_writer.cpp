/*
 * Builds a ZIP archive with libarchive on a descriptor that is already positioned. write_zip sets
 * the format and options, writes the payload tree's entries in their listed order, then the spec's
 * raw entries, and closes the writer. Each entry pushes one flag onto `kept`. Tree entries push
 * false, and raw entries push true when they are symlinks or carry a nonzero mode. new_entry
 * builds every header, and write_file streams a file's bytes block by block, checking build_stops
 * before each read.
 */
#include "zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "build_stop.h"
#include "vk_common_utility/files/bounded_read.h"

namespace vk::tools::detail {
namespace {

namespace fs = std::filesystem;

// Buffer size for each read in write_file: 1 MiB, so a 200000-byte file is copied in one read, and
// the next read returns 0 and ends the loop.
constexpr std::size_t kCopyBlock = 1024 * 1024;
// These permissions apply only when an entry's unix_mode is 0, which is always the case for tree
// entries.
constexpr mode_t kPlaceholderFileMode = 0644;
constexpr mode_t kPlaceholderFolderMode = 0755;
constexpr mode_t kSymlinkMode = 0777;

struct WriterCloser {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryCloser {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Entry = std::unique_ptr<archive_entry, EntryCloser>;

std::string writer_error(archive* writer) {
    const char* text = archive_error_string(writer);
    return text != nullptr ? text : "unknown archive error";
}

// The mtime is set to the current time here, and write_file replaces it with the file's own mtime.
// Symlinks get no size here.
Entry new_entry(const std::string& name, EntryKind kind, std::uint32_t unix_mode) {
    Entry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    switch (kind) {
        case EntryKind::Folder:
            // The writer stores folder entries; as an empty file named "x/" it deflates them,
            // and readers take the trailing "/" as the folder mark.
            archive_entry_set_filetype(entry.get(), unix_mode != 0 ? AE_IFDIR : AE_IFREG);
            archive_entry_set_perm(entry.get(), unix_mode != 0 ? unix_mode : kPlaceholderFolderMode);
            archive_entry_set_size(entry.get(), 0);
            break;
        case EntryKind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), unix_mode != 0 ? unix_mode : kSymlinkMode);
            break;
        case EntryKind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), unix_mode != 0 ? unix_mode : kPlaceholderFileMode);
            break;
    }
    archive_entry_set_mtime(entry.get(), ::time(nullptr), 0);
    return entry;
}

bool write_header(archive* writer, archive_entry* entry, std::string& error) {
    // Warnings are accepted; only statuses below ARCHIVE_WARN fail the entry.
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
        error = writer_error(writer);
        return false;
    }
    return true;
}

bool write_file(archive* writer, const fs::path& path, const std::string& name, std::string& error) {
    // A link to a file is packed as the file; a FIFO put in a file's place cannot hold the build.
    vk::OpenedDocument opened = vk::open_document(path.string(), vk::LastLink::Followed);
    if (opened.result != vk::BoundedRead::Ok) {
        error = vk::document_refusal_text(path.string(), opened);
        return false;
    }
    const int fd = opened.fd.get();
    struct stat st {};
    ::fstat(fd, &st);
    Entry entry = new_entry(name, EntryKind::File, 0);
    // The size comes from fstat on the opened descriptor, because the header, which carries the
    // size, is written before any data.
    archive_entry_set_size(entry.get(), st.st_size);
    archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
    bool ok = write_header(writer, entry.get(), error);
    std::vector<char> block(kCopyBlock);
    // Checking build_stops on each block lets a stop request end the copy mid-file. EINTR retries
    // the read, a read of 0 ends the copy, and a short archive write fails it.
    while (ok) {
        if (build_stops(error)) {
            ok = false;
            break;
        }
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path.string() + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (archive_write_data(writer, block.data(), static_cast<size_t>(n)) != n) {
            error = writer_error(writer);
            ok = false;
        }
    }
    return ok;
}

// Adds the entries of the payload folder, as listed.
bool write_tree(archive* writer, const std::vector<TreeEntry>& tree, UnixModeKept& kept, std::string& error) {
    for (const TreeEntry& listed : tree) {
        kept.push_back(false);
        if (build_stops(error)) return false;
        if (!listed.folder) {
            if (!write_file(writer, listed.path, listed.name, error)) return false;
            continue;
        }
        // Mode 0 makes the folder a regular-file entry named with a trailing "/", as new_entry
        // describes.
        Entry entry = new_entry(listed.name, EntryKind::Folder, 0);
        if (!write_header(writer, entry.get(), error)) return false;
    }
    return true;
}

bool write_raw(archive* writer, const RawEntry& raw, UnixModeKept& kept, std::string& error) {
    Entry entry = new_entry(raw.name, raw.kind, raw.unix_mode);
    // Symlinks always keep their Unix mode; other raw entries keep it only when one was given.
    kept.push_back(raw.kind == EntryKind::Symlink || raw.unix_mode != 0);
    if (raw.kind == EntryKind::Symlink) {
        // The raw content is the link target, so no data follows the header.
        archive_entry_set_symlink(entry.get(), raw.content.c_str());
        return write_header(writer, entry.get(), error);
    }
    // Only files get a size; folders keep the 0 set in new_entry, and their content is expected to
    // be empty.
    if (raw.kind == EntryKind::File) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(raw.content.size()));
    if (!write_header(writer, entry.get(), error)) return false;
    // Empty content writes no data block.
    if (!raw.content.empty() && archive_write_data(writer, raw.content.data(), raw.content.size()) !=
                                    static_cast<la_ssize_t>(raw.content.size())) {
        error = writer_error(writer);
        return false;
    }
    return true;
}

}  // namespace

bool write_zip(int descriptor, const PackageSpec& spec, const std::vector<TreeEntry>& tree, UnixModeKept& kept,
               std::string& error) {
    std::unique_ptr<archive, WriterCloser> writer(archive_write_new());
    archive* zip = writer.get();
    // For example, stored with zip64 gives "zip:compression=store,zip:zip64".
    const std::string options = std::string(spec.stored ? "zip:compression=store" : "zip:compression=deflate") +
                                (spec.zip64 ? ",zip:zip64" : "");
    if (archive_write_set_format_zip(zip) != ARCHIVE_OK ||
        archive_write_set_options(zip, options.c_str()) < ARCHIVE_WARN ||
        archive_write_set_bytes_in_last_block(zip, 1) != ARCHIVE_OK ||
        archive_write_open_fd(zip, descriptor) != ARCHIVE_OK) {
        error = writer_error(zip);
        return false;
    }
    // Clearing `kept` only after the writer opens means a setup failure leaves it as the caller
    // passed it.
    kept.clear();
    if (!write_tree(zip, tree, kept, error)) return false;
    for (const RawEntry& raw : spec.raw_entries) {
        if (!write_raw(zip, raw, kept, error)) return false;
    }
    // Closing writes the central directory, so a failure here still fails the whole archive.
    if (archive_write_close(zip) != ARCHIVE_OK) {
        error = writer_error(zip);
        return false;
    }
    return true;
}

}  // namespace vk::tools::detail
