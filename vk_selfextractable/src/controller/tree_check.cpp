/*
 * Refuses an unpacked package when any symbolic link leads outside its folder, or when its links
 * cannot all be checked. Any outcome of check_tree_links other than Contained yields one refusal
 * line, which is printed to the console and logged. The end of that line names what was left
 * undone at that moment. unpacked_package_may_run applies the check only in release builds.
 */
#include "controller/tree_check.h"

#include <fmt/format.h>

#include "utility/console.h"
#include "utility/utility.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/tree_links.h"

namespace vk {
namespace {

OwnText left_undone(TreeCheckMoment moment) {
    return moment == TreeCheckMoment::BeforeExtracted ? OwnText("Nothing was extracted.") : OwnText("Nothing was run.");
}

// Escapes names the offending link and its target. Any other uncontained outcome is reported as
// unchecked, with the system error text and the link that stopped the walk when one is known.
ConsoleText refusal_line(const TreeLinks& links, TreeCheckMoment moment) {
    if (links.outcome == TreeLinks::Outcome::Escapes) {
        return console_format(
            "The package is refused as hostile: its link {} -> {} leads outside the folder it is unpacked into. {}",
            PackageText(links.link), PackageText(links.target), left_undone(moment));
    }
    const ConsoleText where = links.link.empty() ? ConsoleText() : PackageText(links.link) + OwnText(": ");
    return console_format("The unpacked package cannot be checked for links that lead outside it: {}{}. {}", where,
                          SystemError{links.error}, left_undone(moment));
}

}  // namespace

bool unpacked_tree_is_safe(int folder, const std::string& folder_text, TreeCheckMoment moment) {
    VK_LOG(DebugLog, "unpacked_tree_is_safe() - Checking the links below {}", PackageText(folder_text));
    const TreeLinks links = check_tree_links(folder);
    if (links.outcome == TreeLinks::Outcome::Contained) {
        VK_LOG(DebugLog, "unpacked_tree_is_safe() - Every link stays inside the folder");
        return true;
    }
    const ConsoleText line = refusal_line(links, moment);
    print_line(line);
    VK_LOG(PackageAndSupportMarked, "{}", line);
    return false;
}

bool unpacked_package_may_run(int folder, const std::string& folder_text) {
    return !is_release_build() || unpacked_tree_is_safe(folder, folder_text, TreeCheckMoment::BeforeRunning);
}

}  // namespace vk
