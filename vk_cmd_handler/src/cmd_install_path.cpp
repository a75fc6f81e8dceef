/*
 * Forms an application package's install path by putting the caller's path in place of the text
 * between the first two '$' signs of the InstallPath feature in KEVConfig.xml. Each failed check
 * logs a debug line and returns a default result, which the tests read as code 1 with an empty
 * path. Only a full success returns code 0.
 */
#include "vk_cmd_handler/cmd_install_path.h"

#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Only application packages take an install path.
constexpr char kApplicationComponentType[] = "APAC";
constexpr char kInstallPathFeatureName[] = "InstallPath";

}  // namespace

InstallPathResult form_application_install_path(const std::string& component_type, const std::string& install_path) {
    VK_LOG(DebugLog, "form_application_install_path - begin ().");
    // The comparison is exact and case-sensitive, so "apac" is refused as well.
    if (component_type != kApplicationComponentType) {
        VK_LOG(DebugLog, "Install Path option is supported only in application QBX.");
        return {};
    }
    // "." is the process's working folder, so the caller has to be in the package's folder; the
    // tests switch to it before calling.
    const ReadResult<KevConfig> config = read_kevconfig_xml(".");
    if (!config) {
        const std::string& description = config.error().description;
        VK_LOG(DebugLog, "Parsing KEVConfig.xml failed!!! {}", PackageText(description.empty() ? "()" : description));
        return {};
    }
    VK_LOG(DebugLog, "Parsing KEVConfig.xml Success");
    const KevFeature& feature = config.value().install_path;
    if (feature.name != kInstallPathFeatureName) {
        VK_LOG(DebugLog, "InstallPath tag is not found in KEVConfig.xml!!!");
        return {};
    }
    const std::string& value = feature.value;
    const std::size_t opening = value.find('$');
    if (opening == std::string::npos) {
        VK_LOG(DebugLog, "Installpath not able to find $PATH!!!");
        return {};
    }
    // The search starts past the first '$', so that sign is never taken as the closing one. For
    // "a$$b" the closing '$' sits right after the opening one.
    const std::size_t closing = value.find('$', opening + 1);
    if (closing == std::string::npos) {
        VK_LOG(DebugLog, "Installpath not able to find PATH$!!!");
        return {};
    }
    // For "--prefix=$PATH$ -q", opening is 9 and closing is 14. This keeps "--prefix=" and " -q"
    // around the caller's path. Any '$' after the closing one stays in the text.
    InstallPathResult result{0, value.substr(0, opening) + install_path + value.substr(closing + 1)};
    VK_LOG(DebugLog, "Appln Installpath : [{}]", PackageText(result.path));
    return result;
}

}  // namespace vk
