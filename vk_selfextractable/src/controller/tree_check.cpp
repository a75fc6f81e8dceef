#include "controller/tree_check.h"

#include <fmt/format.h>

#include "utility/console.h"
#include "utility/utility.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"
#include "vk_pkg_extractor/tree_links.h"

namespace vk {
namespace {

const char* left_undone(TreeCheckMoment moment) {
    return moment == TreeCheckMoment::BeforeExtracted ? "Nothing was extracted." : "Nothing was run.";
}

std::string refusal_line(const TreeLinks& links, TreeCheckMoment moment) {
    if (links.outcome == TreeLinks::Outcome::Escapes) {
        return fmt::format(
            "The package is refused as hostile: its link {} -> {} leads outside the folder it is unpacked into. {}",
            PackageText(links.link), PackageText(links.target), left_undone(moment));
    }
    const std::string where = links.link.empty() ? std::string() : PackageText(links.link).escaped() + ": ";
    return fmt::format("The unpacked package cannot be checked for links that lead outside it: {}{}. {}", where,
                       errno_text(links.error), left_undone(moment));
}

}  // namespace

bool unpacked_tree_is_safe(const std::string& folder, TreeCheckMoment moment) {
    VK_LOG(DebugLog, "unpacked_tree_is_safe() - Checking the links below {}", PackageText(folder));
    const TreeLinks links = check_tree_links(folder);
    if (links.outcome == TreeLinks::Outcome::Contained) {
        VK_LOG(DebugLog, "unpacked_tree_is_safe() - Every link stays inside the folder");
        return true;
    }
    const std::string line = refusal_line(links, moment);
    print_line(line);
    VK_LOG(PackageAndSupportMarked, "{}", line);
    return false;
}

bool unpacked_package_may_run(const std::string& folder) {
    return !is_release_build() || unpacked_tree_is_safe(folder, TreeCheckMoment::BeforeRunning);
}

}  // namespace vk
