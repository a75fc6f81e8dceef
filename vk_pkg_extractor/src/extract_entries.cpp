#include "extract_entries.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "archive_reader.h"
#include "compression_method.h"
#include "crc32.h"
#include "entry_failure.h"
#include "entry_folders.h"
#include "entry_paths.h"
#include "link_target.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/entry_places.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk::detail {
namespace {

constexpr mode_t kExtractedFileMode = 0600;
constexpr const char* kPartialPrefix = ".vk-partial-";
// The longest target that a link holds (PATH_MAX, less the NUL byte that ends it).
constexpr std::uint64_t kLongestLinkTarget = PATH_MAX - 1;
constexpr const char* kOutsideTheFolder = "The name does not lead to a file inside the extraction folder";

// The reason for a failure of EntryFolders.
std::string folder_error(int error) { return error == EACCES ? std::string(kOutsideTheFolder) : errno_text(error); }

// True (with the reason) once a signal ends the run: the extraction stops, and the end of the
// run removes what was written.
bool stopped_by_signal(std::string& error) {
    if (!forward_work_stops()) return false;
    error = "Extraction stopped by signal " + std::to_string(end_signal());
    return true;
}

// The archive library reports a bad CRC as a mere warning: on entry data every status other than
// OK is a failure, or a damaged or truncated file would be taken for a good one. The content
// must come to exactly `declared` bytes (-1: no size declared), handed to `put` as it comes
// (with the offset it stands at), which says false with errno set when it cannot keep it.
template <typename Put>
bool copy_entry_data(archive* reader, la_int64_t declared, Put put, std::string& error, EntryFault& fault) {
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
        if (!put(offset, written_end, std::string_view(static_cast<const char*>(block), size))) {
            error = errno_text(errno);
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

// The entry's declared size, -1 when it is past what the reader can count.
la_int64_t declared_size(const CentralEntry& record) {
    return record.uncompressed_size > static_cast<std::uint64_t>(INT64_MAX)
               ? -1
               : static_cast<la_int64_t>(record.uncompressed_size);
}

// The entry's content, checked as it is written to `file` as it comes.
bool copy_entry_to_file(archive* reader, int file, const CentralEntry& record, std::string& error, EntryFault& fault) {
    // The blocks of an entry follow each other; one that does not is written where it says.
    const auto put = [file](la_int64_t offset, la_int64_t written_end, std::string_view block) {
        return (offset == written_end || ::lseek(file, offset, SEEK_SET) == offset) && write_all(file, block);
    };
    return copy_entry_data(reader, declared_size(record), put, error, fault);
}

// Creates the file `base` in `folder` with the mode of extracted files, only where no entry of
// that name stands and never through a link.
UniqueFd create_file_at(int folder, const std::string& base) {
    return UniqueFd(
        ::openat(folder, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kExtractedFileMode));
}

// A new file, in `folder`, for the content of an entry whose name is taken already: it takes
// that name once it is complete (the rename stays in one folder). Its name goes to `partial`.
UniqueFd create_partial_file(int folder, std::string& partial) {
    for (unsigned counter = 0;; ++counter) {
        partial = kPartialPrefix + std::to_string(counter);
        UniqueFd file = create_file_at(folder, partial);
        if (file.valid() || errno != EEXIST) return file;
    }
}

// Gives the complete partial file its entry's name. A file takes the place of an empty folder
// of its name, as it would be written directly.
bool take_name(int folder, const std::string& partial, const std::string& base) {
    return ::renameat(folder, partial.c_str(), folder, base.c_str()) == 0 ||
           (errno == EISDIR && ::unlinkat(folder, base.c_str(), AT_REMOVEDIR) == 0 &&
            ::renameat(folder, partial.c_str(), folder, base.c_str()) == 0);
}

// The content of the file entry, checked as it is written to `file`, which is then closed.
bool write_content(archive* reader, UniqueFd file, const CentralEntry& record, std::string& error, EntryFault& fault) {
    // The size is checked here, against what the content really holds: the directory's
    // declared size, whatever the reader took.
    if (content_is_read(record) && !copy_entry_to_file(reader, file.get(), record, error, fault)) return false;
    if (!file.close_checked()) {
        error = errno_text(errno);
        return false;
    }
    return true;
}

// A file entry is created in its folder under its own name where nothing of that name stands
// yet, and removed again when its content fails. A name that is taken (by an earlier entry) is
// replaced only once the new content has passed the CRC check and every write: a damaged entry
// never leaves a file under its name.
bool extract_file(archive* reader, EntryFolders& folders, const std::string& name, const CentralEntry& record,
                  std::string& error, EntryFault& fault) {
    std::string base;
    const int folder = folders.folder_of(name, base);
    if (folder < 0) {
        error = folder_error(errno);
        return false;
    }
    UniqueFd file = create_file_at(folder, base);
    if (file.valid()) {
        if (write_content(reader, std::move(file), record, error, fault)) return true;
        (void)::unlinkat(folder, base.c_str(), 0);
        return false;
    }
    std::string partial;
    if (errno != EEXIST || !(file = create_partial_file(folder, partial)).valid()) {
        error = errno_text(errno);
        return false;
    }
    bool written = write_content(reader, std::move(file), record, error, fault);
    if (written && !take_name(folder, partial, base)) {
        error = errno_text(errno);
        written = false;
    }
    if (!written) (void)::unlinkat(folder, partial.c_str(), 0);
    return written;
}

// A folder entry: every folder of its path is made where it is missing, and the last one is held
// for the entries that follow.
bool extract_folder(EntryFolders& folders, const std::string& name, std::string& error) {
    if (folders.folder_at(name) >= 0) return true;
    error = folder_error(errno);
    return false;
}

// The target of the link entry `name`: its content, decoded as a file's is, which must come to
// its declared size and CRC and be one that a link can hold.
bool read_link_target(archive* reader, const std::string& name, const CentralEntry& record, std::string& target,
                      std::string& error, EntryFault& fault) {
    if (record.uncompressed_size > kLongestLinkTarget) {
        error = fmt::format("Symbolic link target declares {} bytes, more than the {} that a link can hold: {}",
                            record.uncompressed_size, kLongestLinkTarget, name);
        return false;
    }
    const auto put = [&target](la_int64_t offset, la_int64_t, std::string_view block) {
        const auto at = static_cast<std::size_t>(offset);
        if (target.size() < at + block.size()) target.resize(at + block.size());
        target.replace(at, block.size(), block);
        return true;
    };
    if (content_is_read(record) && !copy_entry_data(reader, declared_size(record), put, error, fault)) {
        error = fmt::format("{}: {}", error, name);
        return false;
    }
    if (crc32_of(target) != record.crc32) {
        fault = EntryFault::Damaged;
        error = fmt::format("Symbolic link target differs from its declared {} bytes and CRC {:08x}: {}",
                            record.uncompressed_size, record.crc32, name);
        return false;
    }
    return true;
}

// false with the reason when the link entry `name` may not hold `target` (control bytes in the
// reason are escaped where it is written).
bool link_may_hold(const std::string& name, const std::string& target, std::string& error) {
    const LinkTargetFault fault = link_target_fault(name, target);
    if (fault == LinkTargetFault::NulByte) {
        error = fmt::format("Symbolic link target holds a NUL byte, which no link can hold: {} -> {}", name, target);
        return false;
    }
    if (!is_valid_utf8(target)) {
        error = "Symbolic link target is not valid UTF-8: " + name;
        return false;
    }
    if (fault == LinkTargetFault::Empty) {
        error = "Symbolic link has an empty target: " + name;
        return false;
    }
    if (fault == LinkTargetFault::ControlByte) {
        error = fmt::format("Symbolic link target holds a control character: {} -> {}", name, target);
        return false;
    }
    if (!link_keeps_off_moved_folders(name, error)) {
        error = fmt::format("{}: {} -> {}", error, name, target);
        return false;
    }
    if (fault == LinkTargetFault::Leaves) {
        const std::string used = layout::shallowest_place(created_path(name));
        error = used == created_path(name)
                    ? fmt::format("Symbolic link leads outside the extraction folder: {} -> {}", name, target)
                    : fmt::format("Symbolic link leads outside the extraction folder once it is moved up to {}: {} -> {}",
                                  used, name, target);
        return false;
    }
    return true;
}

// A link entry is created by its last name in its folder's held descriptor; it never replaces
// what stands there.
bool extract_link(archive* reader, EntryFolders& folders, const std::string& name, const CentralEntry& record,
                  std::string& error, EntryFault& fault) {
    std::string target;
    if (!read_link_target(reader, name, record, target, error, fault) || !link_may_hold(name, target, error)) {
        return false;
    }
    std::string base;
    const int folder = folders.folder_of(name, base);
    if (folder < 0) {
        error = folder_error(errno);
        return false;
    }
    if (::symlinkat(target.c_str(), folder, base.c_str()) != 0) {
        error = errno_text(errno);
        return false;
    }
    return true;
}

// Devices, FIFOs and sockets are never created (the reader is shown them as files): an entry is
// a folder or a link as the directory declares it (the archive's index refuses one that the
// reader takes for another kind), and a file otherwise.
bool extract_one(archive* reader, EntryFolders& folders, const std::string& name,
                 const CentralEntry& record, std::string& error, EntryFault& fault) {
    if (layout::takes_marker_place(name)) {
        error = std::string("The name is kept for the extraction folder's marker: ") + kExtractionMarkerName;
        return false;
    }
    if (declared_folder(record, name)) return extract_folder(folders, name, error);
    if (declared_link(record, name)) return extract_link(reader, folders, name, record, error, fault);
    return extract_file(reader, folders, name, record, error, fault);
}

}  // namespace

LinkTargetFault link_target_fault(const std::string& link_name, const std::string& target) {
    // The link's own folder where it is used: the real folders that hold it there, one level
    // each, counted on the path at which it is created and then moved up.
    std::size_t depth = 0;
    bool contained = true;
    for_each_component(layout::shallowest_place(created_path(link_name)), [&](std::string_view component) {
        contained = contained && component != "..";
        ++depth;
    });
    // The link's own name is no folder.
    if (depth > 0) --depth;
    const LinkTargetFault fault = link_target_fault(depth, target);
    return fault == LinkTargetFault::None && !contained ? LinkTargetFault::Leaves : fault;
}

bool is_contained_link_target(const std::string& link_name, const std::string& target) {
    return link_target_fault(link_name, target) == LinkTargetFault::None;
}

bool extract_entries(archive* reader, const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                     int folder, const std::string& folder_text, std::string& error, ExtractFailure& failure) {
    failure = ExtractFailure();
    // A descriptor of the extraction's own: the caller's stays as it is.
    EntryFolders folders(UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)));
    if (!folders.valid()) {
        error = folder_text + ": " + errno_text(errno);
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
                failure = failure_of(names[position], records[position], EntryFault::Damaged);
            }
            return false;
        }
        const std::string& name = names[position];
        EntryFault fault = EntryFault::NotWritten;
        if (!extract_one(reader, folders, name, records[position], error, fault)) {
            failure = failure_of(name, records[position], fault);
            failure.reason = PackageText(error);
            error = fmt::format("{}: {}", failure.entry, PackageText(error));
            return false;
        }
    }
    return true;
}

}  // namespace vk::detail
