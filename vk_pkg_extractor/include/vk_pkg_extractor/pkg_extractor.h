// The payload archive appended to the package file: opening it through PACKAGE_FILE's
// descriptor, listing, reading single entries, extracting everything into a folder, and the
// digest diagnostic of the staging archive "temp.exe".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/entry_places.h"
#include "vk_common_utility/text/console.h"

namespace vk {

enum class ExtractError : std::uint8_t {
    Success = 0,
    EexcPathFailed = 1,
    FailToOpenFile = 2,
    FailToOpenArchive = 3,
    NotADirectory = 4,
    FailToExtract = 5,
    FileNotFOund = 6,
};

// The value's name exactly as it is logged ("Success", "EexcPathFailed", ...).
std::string_view extract_error_name(ExtractError error);

// Why the payload archive cannot be opened; the reader's own text goes to the log.
enum class ArchiveFault : std::uint8_t {
    None = 0,
    NoEndRecord = 1,      // no end record: the file was cut short, or carries no archive
    Empty = 2,            // the archive holds no entry
    RecordsDisagree = 3,  // the end records, the central directory and the entries disagree
    Unreadable = 4,       // the archive reader cannot open it
    Layout = 5,           // its entries meet where the run places them (see layout::EntryPlaces)
};

struct ExtractFailure;

// A ZIP archive read through a descriptor with positioned reads (the descriptor's own file
// position is never moved). The caller holds PACKAGE_FILE's lock while the archive is used.
class PayloadArchive {
public:
    enum class ReadStatus { Ok, NotFound, Error, TooLarge };

    virtual ~PayloadArchive() = default;

    // Opens the archive found at the end of the file behind `descriptor`; nullptr on failure
    // with the reader's error text in `error` and, when `fault` is given, why in `fault` (and,
    // for a Layout fault, when `conflict` is given, the entries and the place in `conflict`).
    static std::unique_ptr<PayloadArchive> open(int descriptor, std::string& error, ArchiveFault* fault = nullptr,
                                                layout::PlaceConflict* conflict = nullptr);

    // Entry names in archive order; false with the entry's error text when one cannot be read.
    virtual bool entry_names(std::vector<std::string>& names, std::string& error) = 0;

    // Sum of the declared uncompressed sizes of all readable entries, in bytes; UINT64_MAX
    // when the sum does not fit.
    virtual std::uint64_t total_uncompressed_size() = 0;

    // Whole content of the entry with exactly this name (case-sensitive). An entry that inflates
    // to more than kMaxDocumentBytes is TooLarge, with the name and the limit in `error`.
    virtual ReadStatus read_entry(std::string_view name, std::string& content, std::string& error) = 0;

    // The first entry of any kind (file, folder or link) that the central directory marks
    // encrypted, which no package is and no command can use, as the failure that names it;
    // false when there is none.
    virtual bool encrypted_entry(ExtractFailure& failure) const = 0;
};

// Why an entry could not be extracted.
enum class EntryFault : std::uint8_t {
    None = 0,
    Damaged = 1,            // its data fails the CRC or size check, or cannot be decompressed
    Encrypted = 2,          // its content is encrypted
    UnsupportedMethod = 3,  // it is compressed with a method the reader cannot decompress
    NotWritten = 4,         // refused (unsafe name or link) or not written (the disk, a signal)
};

struct ExtractFailure {
    ConsoleText entry;  // the entry's name, escaped (or its place); empty when no entry failed
    EntryFault fault = EntryFault::None;
    std::uint16_t method = 0;  // the entry's compression method, for UnsupportedMethod
    // Why, control bytes escaped: for an entry NotWritten, and for a failure that names no entry.
    ConsoleText reason;
    // Set when the archive itself could not be read (the failure then names no entry).
    ArchiveFault archive = ArchiveFault::None;
    // For an archive whose entries meet where the run places them (ArchiveFault::Layout): both
    // entries and the place.
    layout::PlaceConflict layout;
};

// The usual name of a ZIP compression method ("Deflate64", "implode", ...), or "method N".
std::string compression_method_name(std::uint16_t method);

// Extracts every entry of the payload archive into the folder open on `folder` (named
// `folder_text` in the log), creating everything from that descriptor and the descriptors of the
// folders below it. When an entry fails, its name (control bytes escaped) and why go to
// `failure` (or, when no entry failed, the reason and whether the archive could not be read),
// which is emptied otherwise. An entry that the directory and the names alone refuse
// (encrypted, an unusable name, a header that cannot be read) fails before anything is written.
ExtractError extract_package(int folder, const std::string& folder_text, ExtractFailure* failure);
// The same into the folder at the path `folder`, which must exist; the path is resolved once.
ExtractError extract_package(const std::string& folder, ExtractFailure* failure);
// The same, with only the failed entry's name (emptied when no entry failed).
ExtractError extract_package(const std::string& folder, std::string* failed_entry = nullptr);

struct PackageListing {
    ExtractError error = ExtractError::Success;  // failure before any entry was read
    ArchiveFault fault = ArchiveFault::None;     // why, when the archive could not be opened
    layout::PlaceConflict layout;                // the entries that meet, for a Layout fault
    bool entry_failed = false;                   // an entry could not be read
    std::string entry_error;                     // its error text
    // An entry that no command can unpack, told by the central directory alone (an encrypted
    // one): the package is refused as the extraction would refuse it, and lists nothing.
    ExtractFailure refused;
    std::vector<std::string> names;
};

// Names of all entries in archive order.
PackageListing list_package_files();

// The staging archive `folder`/temp.exe, held open so that its digests can be logged once the
// folder is gone.
struct StagingArchive {
    std::string path;
    UniqueFd file;  // not valid when there is no archive to read (the reason is logged)
};
StagingArchive open_staging_archive(const std::string& folder);

// Logs the SHA-256 digests of an opened staging archive and of each of its entries. Reads
// through the descriptor alone: the folder may have been removed.
void log_archive_hashes(StagingArchive archive);
// Both steps at once, for a folder that stays.
void log_archive_hashes(const std::string& folder);

}  // namespace vk
