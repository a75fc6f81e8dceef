#include "extract_entries.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "archive_reader.h"
#include "compression_method.h"
#include "crc32.h"
#include "entry_paths.h"
#include "vk_common_utility/end_signal.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/run_lock.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"

namespace vk::detail {
namespace {

constexpr mode_t kExtractedFileMode = 0600;
constexpr mode_t kExtractedFolderMode = 0700;
constexpr const char* kPartialPrefix = ".vk-partial-";
constexpr int kSecureExtractFlags =
    ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

struct ArchiveWriteCloser {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteCloser>;

// Enters a folder for the lifetime of the object and returns to the previous one afterwards.
class WorkingFolderGuard {
public:
    explicit WorkingFolderGuard(const std::string& folder) {
        previous_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (previous_ < 0) {
            error_ = errno;
            return;
        }
        if (::chdir(folder.c_str()) != 0) error_ = errno;
    }
    ~WorkingFolderGuard() {
        if (previous_ < 0) return;
        if (error_ == 0) (void)!::fchdir(previous_);
        ::close(previous_);
    }
    WorkingFolderGuard(const WorkingFolderGuard&) = delete;
    WorkingFolderGuard& operator=(const WorkingFolderGuard&) = delete;
    int error() const { return error_; }

private:
    int previous_ = -1;
    int error_ = 0;
};

std::string writer_error(archive* writer) {
    const char* text = archive_error_string(writer);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("Unknown extraction error");
}

// Fixes the type and mode that the entry will get on disk; false with the reason when the
// entry must not be written.
bool prepare_entry(archive_entry* entry, const std::string& name, const CentralEntry& record, std::string& error,
                   EntryFault& fault) {
    // The directory's name says what the entry is: the reader cannot see the "/" of a name it
    // could not convert, and then takes the folder for a file.
    if (!name.empty() && name.back() == '/') {
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_symlink(entry, nullptr);
        archive_entry_set_hardlink(entry, nullptr);
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: archive_entry_set_perm(entry, kExtractedFolderMode); return true;
        case AE_IFLNK: {
            // The target is checked as the bytes the link will hold, whatever the archive library
            // made of the entry's content (no target at all: it could not be converted).
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !is_valid_utf8(target)) {
                error = "Symbolic link target is not valid UTF-8: " + name;
                return false;
            }
            const std::string_view held(target);
            if (held.size() != record.uncompressed_size || crc32_of(held) != record.crc32) {
                fault = EntryFault::Damaged;
                error = fmt::format("Symbolic link target differs from its declared {} bytes and CRC {:08x}: {}",
                                    record.uncompressed_size, record.crc32, name);
                return false;
            }
            if (!is_contained_link_target(name, target)) {
                const std::string used = raised_path(created_path(name));
                error = used == created_path(name)
                            ? fmt::format("Symbolic link leads outside the extraction folder: {} -> {}", name, target)
                            : fmt::format(
                                  "Symbolic link leads outside the extraction folder once it is moved up to "
                                  "{}: {} -> {}",
                                  used, name, target);
                return false;
            }
            return true;
        }
        default:
            // Devices, fifos and sockets are never created: anything else is a plain file.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, kExtractedFileMode);
            archive_entry_set_hardlink(entry, nullptr);
            return true;
    }
}

// True (with the reason) once a signal ends the run: the extraction stops, and the end of the
// run removes what was written.
bool stopped_by_signal(std::string& error) {
    if (!forward_work_stops()) return false;
    error = "Extraction stopped by signal " + std::to_string(end_signal());
    return true;
}

// The archive library reports a bad CRC and a failed or short write (a full disk) as mere
// warnings: on entry data every status other than OK is a failure, or a damaged or truncated
// file would be taken for a good one. The content must come to exactly `declared` bytes (-1:
// no size declared): the library would otherwise cut a longer one and pad a shorter one to the
// declared size.
bool copy_entry_data(archive* reader, archive* writer, la_int64_t declared, std::string& error, EntryFault& fault) {
    la_int64_t written_end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        if (stopped_by_signal(error)) return false;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) {
            error = reader_error(reader);
            fault = EntryFault::Damaged;
            return false;
        }
        const la_int64_t block_end = offset + static_cast<la_int64_t>(size);
        if (declared >= 0 && block_end > declared) {
            error = fmt::format("The content is larger than its declared size of {} bytes", declared);
            fault = EntryFault::Damaged;
            return false;
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            error = writer_error(writer);
            return false;
        }
        written_end = std::max(written_end, block_end);
    }
    if (declared >= 0 && written_end != declared) {
        error = fmt::format("The content holds {} bytes, its declared size is {}", written_end, declared);
        fault = EntryFault::Damaged;
        return false;
    }
    return true;
}

bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string last_component(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The folder that holds the entry `name` (relative to the working folder), opened component by
// component so that a path of any length works and no link is followed; its last component
// goes to `base`. An invalid descriptor with errno set when it cannot be opened.
UniqueFd open_entry_folder(const std::string& name, std::string& base) {
    const std::size_t slash = name.find_last_of('/');
    base = last_component(name);
    UniqueFd folder = open_folder_at(AT_FDCWD, ".");
    std::string_view rest = slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    if (!name.empty() && name.front() == '/') {
        errno = EACCES;
        return UniqueFd();
    }
    while (folder.valid() && !rest.empty()) {
        const std::size_t next = rest.find('/');
        const std::string component(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            errno = EACCES;
            return UniqueFd();
        }
        folder = open_folder_at(folder.get(), component);
    }
    return folder;
}

// A name, in the entry's own folder, for the file's content while it is written and checked
// (the rename then stays in one folder); not present yet.
std::string partial_name_for(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::string prefix =
        (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + kPartialPrefix;
    std::string base;
    const UniqueFd folder = open_entry_folder(name, base);
    struct stat st {};
    unsigned counter = 0;
    while (folder.valid() &&
           ::fstatat(folder.get(), (kPartialPrefix + std::to_string(counter)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ++counter;
    }
    return prefix + std::to_string(counter);
}

// A file is written under a partial name and takes its own name only once its content has
// passed the CRC check and every write: a damaged entry never leaves a file under its name.
bool extract_file(archive* reader, archive* writer, archive_entry* entry, const std::string& name,
                  const CentralEntry& record, std::string& error, EntryFault& fault) {
    const std::string partial = partial_name_for(name);
    archive_entry_set_pathname(entry, partial.c_str());
    // The size is checked here, against what the content really holds: the directory's
    // declared size, whatever the reader took.
    const la_int64_t declared = record.uncompressed_size > static_cast<std::uint64_t>(INT64_MAX)
                                    ? -1
                                    : static_cast<la_int64_t>(record.uncompressed_size);
    archive_entry_unset_size(entry);
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
        error = writer_error(writer);
        return false;
    }
    bool written = copy_entry_data(reader, writer, declared, error, fault);
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN && written) {
        error = writer_error(writer);
        written = false;
    }
    std::string base;
    const UniqueFd folder = open_entry_folder(partial, base);
    if (!folder.valid()) {
        if (written) error = errno_text(errno);
        return false;
    }
    const std::string target = last_component(name);
    // A file takes the place of an empty folder of its name, as it would be written directly.
    if (written && ::renameat(folder.get(), base.c_str(), folder.get(), target.c_str()) != 0 &&
        (errno != EISDIR || ::unlinkat(folder.get(), target.c_str(), AT_REMOVEDIR) != 0 ||
         ::renameat(folder.get(), base.c_str(), folder.get(), target.c_str()) != 0)) {
        error = errno_text(errno);
        written = false;
    }
    if (!written) (void)::unlinkat(folder.get(), base.c_str(), 0);
    return written;
}

// Whether the entry would stand directly in the folder under the name of the extraction
// folder's marker ("." components and empty ones lead nowhere).
bool names_the_marker(const std::string& name) { return created_path(name) == kExtractionMarkerName; }

bool extract_one(archive* reader, archive* writer, archive_entry* entry, const std::string& name,
                 const CentralEntry& record, std::string& error, EntryFault& fault) {
    if (names_the_marker(name)) {
        error = std::string("The name is kept for the extraction folder's marker: ") + kExtractionMarkerName;
        return false;
    }
    archive_entry_set_pathname(entry, name.c_str());
    if (!prepare_entry(entry, name, record, error, fault)) return false;
    if (archive_entry_filetype(entry) == AE_IFREG)
        return extract_file(reader, writer, entry, name, record, error, fault);
    if (archive_write_header(writer, entry) < ARCHIVE_WARN || archive_write_finish_entry(writer) < ARCHIVE_WARN) {
        error = writer_error(writer);
        return false;
    }
    return true;
}

// What a failure to read the entry's data means for the user: the directory's record tells an
// encrypted entry and a method the reader cannot decompress from damage.
EntryFault reading_fault(EntryFault fault, const CentralEntry& record) {
    if (fault != EntryFault::Damaged) return fault;
    if (record.encrypted) return EntryFault::Encrypted;
    if (!is_readable_method(record.method)) return EntryFault::UnsupportedMethod;
    return fault;
}

}  // namespace

bool is_contained_link_target(const std::string& link_name, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    if (std::any_of(target.begin(), target.end(), [](char c) { return is_control_byte(c); })) return false;
    // The link's own folder where it is used: the real folders that hold it there, one level
    // each, counted on the path at which it is created and then moved up.
    std::size_t depth = 0;
    bool contained = true;
    for_each_component(raised_path(created_path(link_name)), [&](std::string_view component) {
        contained = contained && component != "..";
        ++depth;
    });
    // The link's own name is no folder.
    if (depth > 0) --depth;
    bool named = false;
    for_each_component(target, [&](std::string_view component) {
        if (component != "..") {
            named = true;
        } else if (named || depth == 0) {
            contained = false;
        } else {
            --depth;
        }
    });
    return contained;
}

bool extract_entries(archive* reader, const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                     const std::string& folder, std::string& error, ExtractFailure& failure) {
    failure = ExtractFailure();
    ArchiveWriter writer(archive_write_disk_new());
    if (!writer) {
        error = "Out of memory";
        return false;
    }
    archive_write_disk_set_options(writer.get(), kSecureExtractFlags);
    WorkingFolderGuard inside(folder);
    if (inside.error() != 0) {
        error = folder + ": " + errno_text(inside.error());
        return false;
    }
    archive_entry* entry = nullptr;
    for (std::size_t position = 0;; ++position) {
        if (stopped_by_signal(error)) return false;
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN || position >= names.size() || position >= records.size()) {
            error = reader_error(reader);
            if (position < names.size() && position < records.size()) {
                failure.entry = PackageText(names[position]).escaped();
                failure.fault = reading_fault(EntryFault::Damaged, records[position]);
                failure.method = records[position].method;
            }
            return false;
        }
        const std::string& name = names[position];
        EntryFault fault = EntryFault::NotWritten;
        if (!extract_one(reader, writer.get(), entry, name, records[position], error, fault)) {
            failure.entry = PackageText(name).escaped();
            failure.fault = reading_fault(fault, records[position]);
            failure.method = records[position].method;
            error = fmt::format("{}: {}", failure.entry, PackageText(error));
            return false;
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        error = writer_error(writer.get());
        return false;
    }
    return true;
}

}  // namespace vk::detail
