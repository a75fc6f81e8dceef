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

#include "vk_common_utility/unique_fd.h"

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

// A ZIP archive read through a descriptor with positioned reads (the descriptor's own file
// position is never moved). The caller holds PACKAGE_FILE's lock while the archive is used.
class PayloadArchive {
public:
    enum class ReadStatus { Ok, NotFound, Error, TooLarge };

    virtual ~PayloadArchive() = default;

    // Opens the archive found at the end of the file behind `descriptor`; nullptr on failure
    // with the reader's error text in `error`.
    static std::unique_ptr<PayloadArchive> open(int descriptor, std::string& error);

    // Entry names in archive order; false with the entry's error text when one cannot be read.
    virtual bool entry_names(std::vector<std::string>& names, std::string& error) = 0;

    // Sum of the declared uncompressed sizes of all readable entries, in bytes; UINT64_MAX
    // when the sum does not fit.
    virtual std::uint64_t total_uncompressed_size() = 0;

    // Whole content of the entry with exactly this name (case-sensitive). An entry that inflates
    // to more than kMaxDocumentBytes is TooLarge, with the name and the limit in `error`.
    virtual ReadStatus read_entry(std::string_view name, std::string& content, std::string& error) = 0;
};

// Extracts every entry of the payload archive into `folder`, which must exist. When an entry
// fails, its name (control bytes escaped) goes to `failed_entry`, which is emptied otherwise.
ExtractError extract_package(const std::string& folder, std::string* failed_entry = nullptr);

struct PackageListing {
    ExtractError error = ExtractError::Success;  // failure before any entry was read
    bool entry_failed = false;                   // an entry could not be read
    std::string entry_error;                     // its error text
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
