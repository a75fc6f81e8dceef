// KEVConfig.xml: the package's plug-in configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vk_context_evaluator/debug_format.h"
#include "vk_context_evaluator/read_result.h"

namespace vk {

// The time-out a plug-in gets when its "timeout" attribute is missing or not a number.
inline constexpr std::uint64_t kDefaultPluginTimeoutSeconds = 9900;

struct KevPlugin {
    std::string description;
    std::string start_file;
    std::string cli_to_stdout;
    std::pair<std::string, std::string> cli_to_file;  // (command, output)
    std::string cliforce_to_stdout;
    std::pair<std::string, std::string> cliforce_to_file;
    std::vector<std::string> modules;
    std::vector<std::pair<std::string, std::uint32_t>> messages;
    std::uint64_t plugin_type = 0;
    std::uint64_t timeout = 0;  // seconds

    static KevPlugin default_value() { return KevPlugin{}; }
    bool operator==(const KevPlugin&) const = default;
};

struct KevFeature {
    std::string name;
    std::string value;
    std::string other;
    bool operator==(const KevFeature&) const = default;
};

// The five plug-in sections as they stood when "Plugins" ended.
struct KevPluginSet {
    KevPlugin inventory;
    KevPlugin execution;
    KevPlugin uninstall;
    KevPlugin preinstall;
    KevPlugin postinstall;
    bool operator==(const KevPluginSet&) const = default;
};

// The six feature slots as they stood when "FeatureSet" ended.
struct KevFeatureSet {
    KevFeature extract_drivers;
    KevFeature install_drivers_only;
    KevFeature install_path;
    KevFeature disable_force_update;
    KevFeature selective_update;
    KevFeature uninstall_supported;
    bool operator==(const KevFeatureSet&) const = default;
};

struct KevConfig {
    std::string operating_system;
    KevPluginSet plugins_at_end;
    KevFeatureSet features_at_end;
    KevPlugin inventory;
    KevPlugin execution;
    KevPlugin uninstall;
    KevPlugin preinstall;
    KevPlugin postinstall;
    KevFeature extract_drivers;
    KevFeature install_drivers_only;
    KevFeature install_path;
    KevFeature disable_force_update;
    KevFeature selective_update;
    KevFeature uninstall_supported;
    bool copy_required = false;
    bool reboot_required = false;
    bool redfish_rollback_required = false;

    // The empty configuration that callers use when reading fails.
    static KevConfig default_value() { return KevConfig{}; }
    bool operator==(const KevConfig&) const = default;
};

// Reads folder + "/KEVConfig.xml".
ReadResult<KevConfig> read_kevconfig_xml(const std::string& folder);
// Reads the file's bytes: invalid UTF-8 reads as empty text; every U+FEFF is removed.
ReadResult<KevConfig> read_kevconfig_xml_bytes(std::string_view bytes);

void write_value(DebugWriter& writer, const KevPlugin& value);
void write_value(DebugWriter& writer, const KevFeature& value);
void write_value(DebugWriter& writer, const KevPluginSet& value);
void write_value(DebugWriter& writer, const KevFeatureSet& value);
void write_value(DebugWriter& writer, const KevConfig& value);

}  // namespace vk
