// Reading package.xml and KEVInfo.txt for the controller record.
#include "controller/package_load.h"

#include <utility>

#include "utility/utility.h"
#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {
namespace {

// These names are used as archive entries in release builds and as file names in the working
// folder in other builds.
constexpr char kPackageXmlName[] = "package.xml";
constexpr char kKevInfoName[] = "KEVInfo.txt";

// NoFile: the package file is not open. NoArchive: the archive cannot be opened. NoEntry: any read
// status other than Ok, including an entry that is too large.
enum class EntryRead { Ok, NoFile, NoArchive, NoEntry };

// Reads one entry of the payload archive while holding PACKAGE_FILE's lock. `who` names the
// operation in the log lines.
EntryRead read_archive_entry(std::string_view who, std::string_view name, std::string& content) {
    // The guard keeps the lock for the whole function, so opening the archive and reading the
    // entry both happen while it is held.
    PackageFileGuard guard = lock_package_file();
    if (guard.descriptor() == -1) {
        return EntryRead::NoFile;
    }
    VK_LOG(DebugLog, "{}() - File open success. File Path: {}", PackageText(who), PackageText(guard.path()));
    std::string error;
    std::unique_ptr<PayloadArchive> archive = PayloadArchive::open(guard.descriptor(), error);
    if (!archive) {
        // An empty error message from the archive is logged as "Unknown error".
        VK_LOG(DebugLog, "{}() - ZipArchive error: {}", PackageText(who), PackageText(error.empty() ? std::string("Unknown error") : error));
        VK_LOG(DebugLog, "{}() - Buffered Reader failed to open file", PackageText(who));
        return EntryRead::NoArchive;
    }
    const PayloadArchive::ReadStatus status = archive->read_entry(name, content, error);
    // Only TooLarge gets its message logged; every other status that is not Ok is mapped to
    // NoEntry without a line.
    if (status == PayloadArchive::ReadStatus::TooLarge) {
        VK_LOG(DebugLog, "{}() - {}", PackageText(who), PackageText(error));
    }
    if (status != PayloadArchive::ReadStatus::Ok) {
        return EntryRead::NoEntry;
    }
    return EntryRead::Ok;
}

// Takes the bytes over so that they are gone before the text is parsed. The logger holds
// the one decoded text, and a run that loads the same description again shares it and the
// parsed record.
void parse_description(std::string bytes, PackageXml& package) {
    PackageEntryRead read = read_package_xml_entry(std::move(bytes));
    // The decoded text goes to the logger even when parsing failed.
    share_package_xml_text(std::move(read.text));
    if (read.package) {
        package = std::move(read.package).value();
        VK_LOG(DebugLog, "parse_package_xml() - Successully read package.xml");
    } else {
        VK_LOG(DebugLog, "parse_package_xml() - Failed to parse package xml");
    }
}

PackageXml load_description() {
    PackageXml package;
    std::string bytes;
    if (is_release_build()) {
        VK_LOG(DebugLog, "parse_package_xml() - Build mode is release.");
        const EntryRead read = read_archive_entry("parse_package_xml", kPackageXmlName, bytes);
        // Only NoEntry adds a line of its own here. Any read that is not Ok returns the default
        // record unparsed.
        if (read == EntryRead::NoEntry) {
            VK_LOG(DebugLog, "parse_package_xml() - Filed to read package.xml from ziparchive");
        }
        if (read != EntryRead::Ok) {
            return package;
        }
    } else {
        VK_LOG(DebugLog, "parse_package_xml() - Build mode is not release");
        const std::string folder = current_dir_text();
        // In non-release builds the current folder stands in as the temp folder, and package.xml
        // is read from it.
        set_temp_dir(folder);
        const std::string path = join_folder_and_name(folder, kPackageXmlName);
        VK_LOG(DebugLog, "parse_package_xml() - Package.xml path is: {}", PackageText(path));
        if (!read_document(path, bytes)) {
            VK_LOG(DebugLog, "parse_package_xml() - Failed to open package.xml");
            return package;
        }
    }
    parse_description(std::move(bytes), package);
    return package;
}

std::string populate_pieinfo_struct() {
    VK_LOG(DebugLog, "populate_pieinfo_struct() - Begin");
    std::string bytes;
    bool have = false;
    if (is_release_build()) {
        VK_LOG(DebugLog, "populate_pieinfo_struct() - Build mode is release.");
        const EntryRead read = read_archive_entry("populate_pieinfo_struct", kKevInfoName, bytes);
        if (read == EntryRead::NoEntry) {
            VK_LOG(DebugLog, "populate_pieinfo_struct() - Failed to read KEVInfo.txt from ziparchive");
        }
        // `have` is false for NoFile, NoArchive and NoEntry alike.
        have = read == EntryRead::Ok;
    } else {
        VK_LOG(DebugLog, "populate_pieinfo_struct() - Build mode is not release");
        const std::string path = join_folder_and_name(current_dir_text(), kKevInfoName);
        VK_LOG(DebugLog, "populate_pieinfo_struct() - KEVInfo.txt path is: {}", PackageText(path));
        have = read_document(path, bytes);
        if (!have) {
            VK_LOG(DebugLog, "populate_pieinfo_struct() - Failed to open KEVInfo.txt");
        }
    }
    std::string text;
    if (have) {
        // Bytes that are not valid UTF-8 give an empty text even though the file was read.
        if (is_valid_utf8(bytes)) {
            text = std::move(bytes);
            VK_LOG(DebugLog, "populate_pieinfo_struct() - Successfully read KEVInfo.txt");
        } else {
            VK_LOG(DebugLog, "populate_pieinfo_struct() - Failed to read KEVInfo.txt content");
        }
    }
    VK_LOG(DebugLog, "populate_pieinfo_struct() - End");
    return text;
}

}  // namespace

// The description is loaded before KEVInfo.txt. The "End" line is logged between the two, so it
// does not mark the end of the whole construction.
SelfExtractableController parse_package_xml() {
    VK_LOG(DebugLog, "parse_package_xml() - Begin");
    SelfExtractableController controller;
    controller.package_xml = load_description();
    VK_LOG(DebugLog, "parse_package_xml() - End");
    controller.kev_info_text = populate_pieinfo_struct();
    return controller;
}

}  // namespace vk
