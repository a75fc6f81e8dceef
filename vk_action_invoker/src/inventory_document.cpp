// Texts and file rewriting of the inventory document.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>

#include <fmt/format.h>

#include "vk_action_invoker/vk_inventory_module.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/document_read.h"

namespace vk {
namespace {

constexpr std::string_view kInventoryEnd = "</TQXInventory>";

}  // namespace

// Reads source_file whole, refuses text that is not valid UTF-8, and puts text before every
// occurrence of the closing tag; the result goes to kSpInventoryName in the current folder, not
// back to source_file.
std::error_code insert_before_inventory_end(std::string_view text, const std::string& source_file) {
    std::string source;
    int error_number = 0;
    // A failed read that leaves no errno value is reported as EIO.
    if (!read_document(source_file, source, error_number)) {
        return std::error_code(error_number != 0 ? error_number : EIO, std::generic_category());
    }
    if (!is_valid_utf8(source)) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    std::string result;
    std::size_t pos = 0;
    while (true) {
        const auto found = source.find(kInventoryEnd, pos);
        // A document without the closing tag is written unchanged. Example:
        // "<TQXInventory><A/></TQXInventory>" with text "<B/>" becomes
        // "<TQXInventory><A/><B/></TQXInventory>".
        if (found == std::string::npos) {
            result.append(source, pos);
            break;
        }
        result.append(source, pos, found - pos).append(text).append(kInventoryEnd);
        pos = found + kInventoryEnd.size();
    }
    const UniqueFd out = open_creating(std::string(kSpInventoryName), O_WRONLY | O_TRUNC | O_CLOEXEC, kDocumentFileMode);
    if (!out.valid()) {
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    if (!write_all(out.get(), result)) {
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    return {};
}

// status_message is placed inside the quoted Message text exactly as given.
std::string default_inventory_document(std::string_view status_message) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><TQXInventory lang=\"en\"><SPStatus result = \"true\">"
        "<Message id=\"0\">\"Inventory Execution: {}\"</Message></SPStatus></TQXInventory>",
        status_message);
}

namespace {

// Abbreviations of the standard Linux signals by number (sigabbrev_np() needs glibc 2.32).
constexpr const char* kSignalAbbreviations[] = {
    nullptr, "HUP",  "INT",  "QUIT", "ILL",    "TRAP",   "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV",  "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU",  "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",   "WINCH", "IO",   "PWR",  "SYS",
};

// The table is indexed by signal number, 1 to 31; 0 and numbers from 32 up, such as real-time
// signals, give nullptr and are then printed by number only.
const char* signal_abbreviation(int signal_number) {
    constexpr int kKnown = static_cast<int>(std::size(kSignalAbbreviations));
    return signal_number > 0 && signal_number < kKnown ? kSignalAbbreviations[signal_number] : nullptr;
}

}  // namespace

std::string exit_status_text(std::int32_t status) {
    if (WIFEXITED(status)) {
        return fmt::format("exit status: {}", WEXITSTATUS(status));
    }
    // Any status that is not a normal exit is read as a signal from its low seven bits. Example:
    // 0x8B gives signal 11 with the 0x80 core bit set, "signal: 11 (SIGSEGV) (core dumped)".
    const int signal_number = status & 0x7F;
    const char* abbreviation = signal_abbreviation(signal_number);
    std::string text = abbreviation != nullptr ? fmt::format("signal: {} (SIG{})", signal_number, abbreviation)
                                               : fmt::format("signal: {}", signal_number);
    if (WCOREDUMP(status)) {
        text += " (core dumped)";
    }
    return text;
}

}  // namespace vk
