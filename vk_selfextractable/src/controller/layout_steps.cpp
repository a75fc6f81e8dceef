/*
 * Runs the layout steps that follow extraction. A failed step becomes one console line, also
 * written to the package and support logs, that says what failed and why and ends with the
 * caller's `then` text. Each wrapper returns true only when its step succeeded.
 */
#include "controller/layout_steps.h"

#include <optional>

#include "utility/console.h"
#include "utility/utility.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_logger/logger.h"

namespace vk {

void report_layout_failure(const ConsoleText& what, OwnText then) {
    const ConsoleText line = console_format("The unpacked package cannot be laid out: {}. {}", what, then);
    print_line(line);
    VK_LOG(PackageAndSupportMarked, "{}", line);
}

bool raise_folder_or_report(int top, const std::string& root, const std::string& subfolder, OwnText then) {
    const std::optional<layout::EntryMove> failed = correct_dir_structure(top, root, subfolder);
    // An empty result means every move succeeded; otherwise it holds the first failed move, which
    // is turned into text below.
    if (!failed) return true;
    report_layout_failure(console_format("the content of {} cannot be moved up: {}", PackageText(subfolder),
                                         move_failure_text(root + "/" + subfolder, *failed)),
                          then);
    return false;
}

bool permit_or_report(int top, const std::string& root, OwnText then) {
    ConsoleText reason;
    // add_execute_permission returns true on failure and fills `reason`, so a false result here
    // means success.
    if (!add_execute_permission(top, root, &reason)) return true;
    report_layout_failure(console_format("its files cannot be made executable: {}", reason), then);
    return false;
}

}  // namespace vk
