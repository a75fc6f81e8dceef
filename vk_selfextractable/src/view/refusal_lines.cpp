/*
 * Turns archive faults, entry faults and extraction-folder failures into single console lines that
 * say what is wrong and what the administrator can do, and prints them to the console and the
 * support log. fault_reason gives the cause phrase, and damaged_line and layout_line wrap it into
 * the two kinds of sentence, "download again" or "ask the maker". The public builders choose
 * between those two sentences. report_pre_install_failure reads the controller's state to pick the
 * folder line or the extraction failure line, and writes nothing when the controller marks the
 * refusal as already reported.
 */
#include "view/refusal_lines.h"

#include <fmt/format.h>

#include "model/extract.h"
#include "utility/console.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Unreadable, Layout and None share the generic phrase after the switch; the two builders below
// send a Layout fault with a known conflict to layout_line before ever asking for this phrase.
OwnText fault_reason(ArchiveFault fault) {
    switch (fault) {
        case ArchiveFault::NoEndRecord:
            return "the end of its archive is missing (the download was cut short, or the file carries no archive)";
        case ArchiveFault::Empty: return "its archive holds no files";
        case ArchiveFault::RecordsDisagree: return "the records of its archive contradict each other";
        case ArchiveFault::Unreadable:
        case ArchiveFault::Layout:
        case ArchiveFault::None: break;
    }
    return "its archive cannot be read";
}

// The line of a package whose entries meet where the run places them: no download mends it.
ConsoleText layout_line(const layout::PlaceConflict& conflict) {
    return console_format("The package is built wrongly: {}. Ask the package's maker for a corrected package.",
                          layout::place_conflict_text(conflict));
}

// The line of a damaged or incomplete package that says why.
ConsoleText damaged_line(const ConsoleText& why) {
    return console_format("The package is damaged or incomplete: {}. Download the package again.", why);
}

}  // namespace

ConsoleText damaged_package_line(ArchiveFault fault) { return damaged_line(fault_reason(fault)); }

ConsoleText archive_refusal_line(ArchiveFault fault, const layout::PlaceConflict& conflict) {
    // A Layout fault whose conflict kind is None falls back to the damaged-package line, which
    // then reads "its archive cannot be read".
    if (fault == ArchiveFault::Layout && conflict.kind != layout::PlaceConflictKind::None) return layout_line(conflict);
    return damaged_package_line(fault);
}

ConsoleText extract_failure_line(const ExtractFailure& failure) {
    switch (failure.fault) {
        // Damaged, encrypted and unsupported-method entries all take the damaged-package sentence,
        // so the advice is to download again; NotWritten and None fall through to the checks
        // below.
        case EntryFault::Damaged: return damaged_line(failure.entry + " fails its CRC or data check");
        case EntryFault::Encrypted: return damaged_line(failure.entry + " is encrypted, which a package cannot be");
        case EntryFault::UnsupportedMethod:
            return damaged_line(console_format("{} is compressed with {}, which the package cannot read", failure.entry,
                                               PackageText(compression_method_name(failure.method))));
        case EntryFault::NotWritten:
        case EntryFault::None: break;
    }
    // Any named entry gets the plain "Failed to extract" line, with ": reason" only when a reason
    // is set, e.g. entry "a/b" with reason "No space" gives "Failed to extract a/b: No space".
    if (!failure.entry.empty()) {
        return failure.reason.empty() ? "Failed to extract " + failure.entry
                                      : "Failed to extract " + failure.entry + ": " + failure.reason;
    }
    // A failure that names no entry: the archive could not be read, or the unpacking failed
    // outside any entry.
    if (failure.archive == ArchiveFault::Layout && failure.layout.kind != layout::PlaceConflictKind::None) {
        return layout_line(failure.layout);
    }
    // An archive fault without a usable conflict gets its cause phrase, with the failure's own
    // reason appended in parentheses when there is one.
    if (failure.archive != ArchiveFault::None) {
        const ConsoleText why = fault_reason(failure.archive);
        return damaged_line(failure.reason.empty() ? why : console_format("{} ({})", why, failure.reason));
    }
    // Neither an entry nor an archive fault: the reason alone, or "unknown error", so the line is
    // never empty.
    return console_format("The package cannot be unpacked: {}.",
                          failure.reason.empty() ? ConsoleText(OwnText("unknown error")) : failure.reason);
}

ConsoleText extraction_folder_line(const std::string& folder, int error, const std::string& reason) {
    // A reason text takes precedence over the error number, which takes precedence over "unknown
    // error".
    ConsoleText line =
        !reason.empty() ? console_format("The package cannot create the folder {} to unpack itself into: {}.",
                                         PackageText(folder), PackageText(reason))
        : error != 0    ? console_format("The package cannot create the folder {} to unpack itself into: {}.",
                                         PackageText(folder), SystemError{error})
                     : console_format("The package cannot create the folder {} to unpack itself into: unknown error.",
                                      PackageText(folder));
    const std::string_view fallback_base = kTemporaryBaseFolders[1];
    // A prefix comparison: substr clamps to the folder's length, so a folder shorter than the base
    // simply compares unequal and gets no extra advice.
    if (std::string_view(folder).substr(0, fallback_base.size()) == fallback_base) {
        line += console_format(
            " /tmp cannot run programs here, so the package unpacks below {}: make /tmp able to run "
            "programs, or {} writable.",
            OwnText(kTemporaryBaseFolders[1]), OwnText(kTemporaryBaseFolders[1]));
    }
    return line + " Nothing was updated.";
}

void report_refusal(const ConsoleText& line) {
    // The console and the support log receive the identical text.
    print_line(line);
    VK_LOG(SupportLogMarked, "{}", line);
}

void report_refusal(OwnText line) { report_refusal(ConsoleText(line)); }

void report_extract_failure(const ExtractFailure& failure) { report_refusal(extract_failure_line(failure)); }

void report_pre_install_failure(const SelfExtractableController& controller) {
    // refusal_reported means a line for this refusal was already written; returning here keeps it
    // from appearing twice.
    if (controller.refusal_reported) return;
    // An empty folder_not_created means the folder was made and the extraction itself failed, so
    // the stored extraction failure is reported instead.
    if (controller.folder_not_created.empty()) {
        report_extract_failure(controller.extraction_failure);
        return;
    }
    report_refusal(
        extraction_folder_line(controller.folder_not_created, controller.folder_error, controller.folder_reason));
}

}  // namespace vk
