#include "zip_payload_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "central_directory.h"
#include "compression_method.h"
#include "entry_failure.h"
#include "entry_name.h"
#include "entry_paths.h"
#include "local_headers.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_pkg_extractor/end_records.h"

namespace vk {
namespace detail {
namespace {

constexpr std::size_t kEntryReadBlock = 64 * 1024;
constexpr const char* kEntryNotFound = "specified file not found in archive";
constexpr const char* kNoEntries = "The archive holds no entries";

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

std::string with_slashes(std::string_view name) {
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
}

// The entry's name in UTF-8 when the reader's record of it agrees with the central directory's.
// The reader's name is compared with the name that it takes from the directory's record: the
// same bytes, or the same with "\\" taken as the folder separator (as it takes it in names
// written on Windows); the reader stops at a NUL byte and adds the "/" of a folder that lacks
// it, where the directory declares a folder (`folder`, see declared_folder). A reader that
// could not convert a UTF-8 name to the process's locale gives no name at all: the directory's
// stands. The name kept is the directory's in UTF-8, with the "/" that the reader added; a "\\"
// stays, and the name is refused (see unkept_name_fault).
bool agreed_name(archive_entry* entry, const CentralEntry& central, bool folder, std::string& name) {
    const ReaderName read = reader_name_of(central);
    name = utf8_entry_name(central);
    const char* reader_name = archive_entry_pathname(entry);
    if (reader_name == nullptr) return read.utf8 && !is_ascii(read.bytes);
    for (const bool slashed : {false, true}) {
        const std::string form = slashed ? with_slashes(read.bytes) : std::string(read.bytes);
        const std::string_view cut(form.data(), std::min(form.size(), form.find('\0')));
        if (cut == reader_name) return true;
        if (folder && std::string(cut) + "/" == reader_name) {
            name += "/";
            return true;
        }
    }
    return false;
}

// The index of the last archive opened (in a run: the package file's).
std::mutex g_index_mutex;
FileIdentity g_index_identity;
std::shared_ptr<const ZipPayloadArchive::Index> g_index;

}  // namespace

std::unique_ptr<ZipPayloadArchive> ZipPayloadArchive::open_zip(int descriptor, std::string& error,
                                                               ArchiveFault* fault, layout::PlaceConflict* conflict) {
    ArchiveFault why = ArchiveFault::Unreadable;
    layout::PlaceConflict met;
    std::unique_ptr<ZipPayloadArchive> zip = open_index(descriptor, error, why, met);
    if (fault != nullptr) *fault = zip ? ArchiveFault::None : why;
    if (conflict != nullptr) *conflict = why == ArchiveFault::Layout ? std::move(met) : layout::PlaceConflict();
    return zip;
}

std::unique_ptr<ZipPayloadArchive> ZipPayloadArchive::open_index(int descriptor, std::string& error,
                                                                 ArchiveFault& fault, layout::PlaceConflict& conflict) {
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
    if (!read_index(*index, error, fault, conflict)) return nullptr;
    g_index = index;
    g_index_identity = *identity;
    zip->index_ = std::move(index);
    return zip;
}

ConsoleText ZipPayloadArchive::entry_position_text(std::size_t position) {
    return console_format("entry {} of the archive", position + 1);
}

const ZipPayloadArchive::Index::UnkeptName* ZipPayloadArchive::Index::unkept_name_at(std::size_t position) const {
    const auto found = std::find_if(unkept_names.begin(), unkept_names.end(),
                                    [position](const UnkeptName& unkept) { return unkept.position == position; });
    return found != unkept_names.end() ? &*found : nullptr;
}

bool ZipPayloadArchive::read_index(Index& index, std::string& error, ArchiveFault& fault,
                                   layout::PlaceConflict& conflict) {
    // End records that disagree are reported as such, before the reader makes its own sense of them.
    if (!index.window.records_error.empty()) {
        error = index.window.records_error;
        fault = index.window.end_record_missing ? ArchiveFault::NoEndRecord : ArchiveFault::RecordsDisagree;
        return false;
    }
    // A count of 0 with headers in the directory is the count of 65,536 entries (or a multiple).
    if (index.window.declared_entries == 0 && index.window.directory_start == index.window.directory_end) {
        error = kNoEntries;
        fault = ArchiveFault::Empty;
        return false;
    }
    fault = ArchiveFault::Unreadable;
    ArchiveReader reader = open_archive_reader(index.window, error);
    if (!reader) return false;
    fault = ArchiveFault::RecordsDisagree;
    std::vector<CentralEntry> central;
    if (!read_central_directory(index.window, central, error)) return false;
    // The reader yields the entries in the order of their local headers, which need not be the
    // directory's own (it nearly always is: then nothing is moved).
    const auto by_offset = [](const CentralEntry& a, const CentralEntry& b) { return a.local_offset < b.local_offset; };
    if (!std::is_sorted(central.begin(), central.end(), by_offset)) {
        std::stable_sort(central.begin(), central.end(), by_offset);
    }
    // The archive begins with its first entry, right behind the program in front of it.
    if (!central.empty()) {
        const auto first = static_cast<off_t>(
            std::min<std::uint64_t>(central.front().local_offset, static_cast<std::uint64_t>(index.window.end)));
        error = archive_begin_fault(index.window.front_end_end, index.window.start + first);
        if (!error.empty()) return false;
    }
    // The directory's word on each entry's kind and sizes stands: a local header that would have
    // the reader write it otherwise refuses the archive before anything is written.
    ReadAhead headers(index.window);
    for (CentralEntry& record : central) {
        if (!local_header_agrees(headers, record, error)) return false;
    }
    // Links, devices, FIFOs and sockets are read as files: then a new reader is shown them so.
    index.shown = entries_shown_as_files(central);
    if (!index.shown.empty()) {
        fault = ArchiveFault::Unreadable;
        reader = open_archive_reader(index.window, error, &index.shown);
        if (!reader) return false;
        fault = ArchiveFault::RecordsDisagree;
    }
    const auto encrypted = std::find_if(central.begin(), central.end(), [](const CentralEntry& e) { return e.encrypted; });
    if (encrypted != central.end()) index.encrypted = static_cast<std::size_t>(encrypted - central.begin());
    archive_entry* entry = nullptr;
    for (std::size_t position = 0;; ++position) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            // The central directory is read with the first header: a damaged one fails the open.
            if (position == 0) {
                error = reader_error(reader.get());
                fault = ArchiveFault::Unreadable;
                return false;
            }
            index.entry_failed = true;
            index.entry_error = reader_error(reader.get());
            index.records = std::move(central);
            return true;
        }
        if (position >= central.size()) {
            error = fmt::format("The archive holds more entries than the {} of its central directory", central.size());
            return false;
        }
        const CentralEntry& record = central[position];
        std::string name;
        // Refused under `shown` (its name, or its position where that cannot be read).
        const auto refuse = [&index, position](const std::string& shown, const std::string& why) {
            const bool readable = is_valid_utf8(shown) && shown.find('\0') == std::string::npos;
            index.unkept_names.push_back(
                {position, readable ? ConsoleText(PackageText(shown)) : entry_position_text(position),
                 fmt::format("Entry {} of the archive {}", position + 1, why)});
        };
        // An entry that readers would name or take otherwise is refused under its recorded name,
        // before the reader's name is compared with the one it would take from the record. The
        // central directory says what the entry is: where the reader takes it for another kind
        // (by a field that it alone reads, or a name that only it takes), it is refused.
        if (std::string why = unshared_record_fault(record); !why.empty()) {
            name = utf8_entry_name(record);
            refuse(record.name, why);
        } else if (std::string kind = reader_kind_fault(record, utf8_entry_name(record), archive_entry_filetype(entry),
                                                        archive_entry_pathname(entry) != nullptr);
                   !kind.empty()) {
            name = utf8_entry_name(record);
            refuse(name, kind);
        } else if (!agreed_name(entry, record, declared_folder(record, utf8_entry_name(record)), name)) {
            const char* reader_name = archive_entry_pathname(entry);
            error = fmt::format("The central directory and the entry disagree on the name of {}: \"{}\" and \"{}\"",
                                entry_position_text(position), PackageText(record.name),
                                PackageText(reader_name != nullptr ? reader_name : ""));
            return false;
        } else if (std::string fault = unkept_name_fault(record, name); !fault.empty()) {
            // Named as recorded where the recorded name holds the NUL byte that others cut it at.
            const std::string& recorded = record.name;
            const std::string& shown = recorded.find('\0') != std::string::npos ? recorded : name;
            const bool readable = !name.empty() && is_valid_utf8(name);
            index.unkept_names.push_back({position,
                                          readable ? ConsoleText(PackageText(shown)) : entry_position_text(position),
                                          "The name of " + entry_position_text(position).text() + " " + fault});
        }
        index.names.push_back(std::move(name));
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            // Declared sizes are the archive's word: their sum saturates instead of wrapping.
            const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            index.total_size = size > UINT64_MAX - index.total_size ? UINT64_MAX : index.total_size + size;
        }
    }
    if (index.names.size() != central.size()) {
        error =
            fmt::format("The central directory holds {} entries, the archive {}", central.size(), index.names.size());
        return false;
    }
    // One entry, one path, one kind: what the directory declares holds before anything is read
    // or written. Entries that meet only where the run moves them are not contradicting records
    // but a package laid out wrongly, and are told as such.
    if (!entries_keep_their_declarations(index.names, central, error, conflict)) {
        if (conflict.moved) fault = ArchiveFault::Layout;
        return false;
    }
    index.records = std::move(central);
    return true;
}

bool ZipPayloadArchive::encrypted_entry(ExtractFailure& failure) const {
    const Index& index = *index_;
    if (index.encrypted == kNoEntry) return false;
    failure = failure_of(utf8_entry_name(index.records[index.encrypted]), index.records[index.encrypted],
                         EntryFault::Encrypted);
    return true;
}

bool ZipPayloadArchive::refused_entry(ExtractFailure& failure) const {
    const Index& index = *index_;
    if (encrypted_entry(failure)) return true;
    if (!index.unkept_names.empty()) {
        const Index::UnkeptName& unkept = index.unkept_names.front();
        failure = ExtractFailure{unkept.entry, EntryFault::NotWritten, 0, PackageText(unkept.reason), {}, {}};
        return true;
    }
    if (index.entry_failed && index.names.size() < index.records.size()) {
        const CentralEntry& record = index.records[index.names.size()];
        failure = failure_of(utf8_entry_name(record), record, EntryFault::Damaged);
        failure.reason = PackageText(index.entry_error);
        return true;
    }
    return false;
}

ArchiveReader ZipPayloadArchive::start_pass(std::string& error) {
    // The index is shared and never changed, so its window and what the reader is shown outlive
    // every reader.
    return open_archive_reader(index_->window, error, &index_->shown);
}

bool ZipPayloadArchive::entry_names(std::vector<std::string>& names, std::string& error) {
    if (index_->entry_failed) {
        error = index_->entry_error;
        return false;
    }
    if (!index_->unkept_names.empty()) {
        error = index_->unkept_names.front().reason;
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
    std::size_t position = 0;
    for (;; ++position) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            error = kEntryNotFound;
            return ReadStatus::NotFound;
        }
        if (status < ARCHIVE_WARN || position >= index_->names.size()) {
            error = reader_error(reader.get());
            return ReadStatus::Error;
        }
        if (index_->names[position] != name) continue;
        if (const Index::UnkeptName* unkept = index_->unkept_name_at(position)) {
            error = unkept->reason;
            return ReadStatus::Error;
        }
        break;
    }
    std::string data;
    // A link holds no document: its content is its target.
    if (position < index_->records.size() &&
        (!content_is_read(index_->records[position]) || declared_link(index_->records[position], name))) {
        content.clear();
        return ReadStatus::Ok;
    }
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

std::unique_ptr<PayloadArchive> PayloadArchive::open(int descriptor, std::string& error, ArchiveFault* fault,
                                                     layout::PlaceConflict* conflict) {
    return detail::ZipPayloadArchive::open_zip(descriptor, error, fault, conflict);
}

}  // namespace vk
