// Pull reader of KEVConfig.xml, keyed by element names (not full paths).
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"

#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/document_input.h"
#include "vk_context_evaluator/xml_event_reader.h"
#include "vk_context_evaluator/xml_values.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Appended directly to the folder given to read_kevconfig_xml, so the folder is passed without a
// trailing slash.
constexpr std::string_view kFileName = "/KEVConfig.xml";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Carries everything that lasts across events: the configuration being filled, the stack of open
// element names used to find each ending element's parent, and the plugin, feature, file pair and
// command pair being assembled until their element ends.
struct ReaderState {
    KevConfig config;
    std::vector<std::string> open_elements;
    std::string text;  // character data of the element that ends, empty when it had none
    KevPlugin plugin;
    bool plugin_timeout_set = false;
    KevFeature feature;
    std::pair<std::string, std::string> pending_file;     // (command, output)
    std::pair<std::string, std::string> pending_command;  // (value, other) of "commandLine"
    std::uint32_t message_id = 0;
};

// Attributes are matched by local name. Every attribute other than description and timeout sets
// plugin_type, so the last such attribute wins and a non-number gives 0. An invalid timeout leaves
// plugin_timeout_set false, so file_plugin later applies kDefaultPluginTimeoutSeconds.
void plugin_start(ReaderState& state, const XmlEvent& element) {
    for (const XmlAttribute& attribute : element.attributes) {
        const std::string& name = attribute.local_name;
        if (name == "description") {
            state.plugin.description = attribute.value;
        } else if (name == "timeout") {
            if (auto seconds = parse_decimal_u64(attribute.value)) {
                state.plugin.timeout = *seconds;
                state.plugin_timeout_set = true;
            } else {
                VK_LOG(DebugLog, "Invalid plug-in timeout '{}', using {} seconds", PackageText(attribute.value),
                       kDefaultPluginTimeoutSeconds);
            }
        } else {
            state.plugin.plugin_type = parse_decimal_u64(attribute.value).value_or(0);
        }
    }
}

// The description picks the slot with a case-sensitive match, and any other value, an empty one
// included, files the plugin as execution. A later plugin with the same description replaces the
// earlier one. The plugin and its timeout flag are then reset for the next Plugin.
void file_plugin(ReaderState& state) {
    if (!state.plugin_timeout_set) state.plugin.timeout = kDefaultPluginTimeoutSeconds;
    KevConfig& config = state.config;
    const std::string& kind = state.plugin.description;
    KevPlugin& slot = kind == "Inventory"     ? config.inventory
                      : kind == "UnInstall"   ? config.uninstall
                      : kind == "PreInstall"  ? config.preinstall
                      : kind == "PostInstall" ? config.postinstall
                                              : config.execution;
    slot = std::move(state.plugin);
    state.plugin = KevPlugin{};
    state.plugin_timeout_set = false;
}

// A feature whose name matches no slot is dropped; state.feature is reset in either case, so its
// value never carries over into the next Feature.
void file_feature(ReaderState& state) {
    KevConfig& config = state.config;
    const std::string& name = state.feature.name;
    KevFeature* slot = name == "ExtractDrivers"       ? &config.extract_drivers
                       : name == "InstallDriversOnly" ? &config.install_drivers_only
                       : name == "InstallPath"        ? &config.install_path
                       : name == "DisableForceUpdate" ? &config.disable_force_update
                       : name == "SelectiveUpdate"    ? &config.selective_update
                       : name == "UnInstallSupported" ? &config.uninstall_supported
                                                      : nullptr;
    if (slot != nullptr) *slot = std::move(state.feature);
    state.feature = KevFeature{};
}

void element_start(ReaderState& state, const XmlEvent& element) {
    const std::string& name = element.name;
    if (name == "Plugin") {
        plugin_start(state, element);
    } else if (name == "Message") {
        for (const XmlAttribute& attribute : element.attributes) {
            // message_id is only assigned when an id attribute is present, so a Message without
            // one keeps the previous Message's id; a non-number gives 0.
            if (attribute.local_name == "id") state.message_id = parse_decimal_u32(attribute.value).value_or(0);
        }
    } else if (name == "Feature") {
        for (const XmlAttribute& attribute : element.attributes) {
            if (attribute.local_name == "name") state.feature.name = attribute.value;
        }
    } else if (name == "commandLine") {
        // The "value" attribute fills the first member and any other attribute fills the second,
        // the last one winning.
        for (const XmlAttribute& attribute : element.attributes) {
            (attribute.local_name == "value" ? state.pending_command.first : state.pending_command.second) =
                attribute.value;
        }
    }
}

// Files the ending element's text by its name and, for Command and Output, by the enclosing
// element. A Command outside CliToStdout and CliforceToStdout waits in pending_file until an
// Output ends, so a Command placed after its Output is filed with the next Output instead.
void element_end(ReaderState& state, const std::string& name, std::string_view parent) {
    KevConfig& config = state.config;
    std::string& text = state.text;
    if (name == "Plugin") {
        file_plugin(state);
    } else if (name == "Plugins") {
        // Takes a snapshot of the five slots as they stand now; plugins filed after Plugins ends
        // change only the live slots, not this copy.
        config.plugins_at_end = {config.inventory, config.execution, config.uninstall, config.preinstall,
                                 config.postinstall};
    } else if (name == "Startfile") {
        state.plugin.start_file = text;
    } else if (name == "Command") {
        if (parent == "CliToStdout")
            state.plugin.cli_to_stdout = text;
        else if (parent == "CliforceToStdout")
            state.plugin.cliforce_to_stdout = text;
        else
            state.pending_file.first = text;
    } else if (name == "Output") {
        state.pending_file.second = text;
        if (parent == "CliToFile")
            state.plugin.cli_to_file = state.pending_file;
        else if (parent == "CliforceToFile")
            state.plugin.cliforce_to_file = state.pending_file;
        // The pair is cleared even when the parent is neither CliToFile nor CliforceToFile, so
        // such a pair is discarded.
        state.pending_file = {};
    } else if (name == "Module") {
        state.plugin.modules.push_back(text);
    } else if (name == "Message") {
        state.plugin.messages.emplace_back(text, state.message_id);
    } else if (name == "OperatingSystem") {
        config.operating_system = text;
    } else if (name == "CopyRequired") {
        // copy_required starts true in read_kevconfig_xml_bytes and only the exact text "0" clears
        // it. The two flags below start false and only the exact text "1" sets them.
        if (text == "0") config.copy_required = false;
    } else if (name == "RebootRequired") {
        if (text == "1") config.reboot_required = true;
    } else if (name == "RedfishRollbackRequired") {
        if (text == "1") config.redfish_rollback_required = true;
    } else if (name == "commandLine") {
        state.feature.value = std::move(state.pending_command.first);
        state.feature.other = std::move(state.pending_command.second);
        state.pending_command = {};
    } else if (name == "Feature") {
        file_feature(state);
    } else if (name == "FeatureSet") {
        config.features_at_end = {config.extract_drivers,      config.install_drivers_only, config.install_path,
                                  config.disable_force_update, config.selective_update,     config.uninstall_supported};
    }
}

// Copies the bytes while skipping each occurrence of kByteOrderMark, wherever it appears. For
// example, "A", mark, "B" becomes "AB", and an input with no mark is copied whole.
std::string remove_byte_order_marks(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t found = bytes.find(kByteOrderMark, pos);
        if (found == std::string_view::npos) found = bytes.size();
        text.append(bytes.substr(pos, found - pos));
        pos = found == bytes.size() ? found : found + kByteOrderMark.size();
    }
    return text;
}

}  // namespace

ReadResult<KevConfig> read_kevconfig_xml_bytes(std::string_view bytes) {
    // Invalid UTF-8 becomes empty text, and the reader reports an empty document as Error, so such
    // input ends in a Malformed result.
    std::string text = is_valid_utf8(bytes) ? remove_byte_order_marks(bytes) : std::string();
    ReaderState state;
    state.config.copy_required = true;
    XmlEventReader reader(text);
    for (;;) {
        const XmlEvent& event = reader.next();
        switch (event.kind) {
            case XmlEventKind::StartElement:
                // An element's text is only its own: never the text of an earlier element.
                state.text.clear();
                state.open_elements.push_back(event.name);
                element_start(state, event);
                break;
            case XmlEventKind::EndElement: {
                if (!state.open_elements.empty()) state.open_elements.pop_back();
                // After the pop, the top of the stack is the element enclosing the one that ends.
                // In <CliToFile><Command>, for example, the stack [CliToFile, Command] becomes
                // [CliToFile], so parent is "CliToFile".
                std::string_view parent = state.open_elements.empty() ? std::string_view() : state.open_elements.back();
                element_end(state, event.name, parent);
                // Cleared after each end so that a parent does not receive its last child's text.
                state.text.clear();
                break;
            }
            // Text replaces rather than appends, and StartElement clears it, so an element with
            // text both before and after a child keeps only the part after its last child.
            case XmlEventKind::Text: state.text = event.text; break;
            case XmlEventKind::EndDocument: return std::move(state.config);
            // Carries the reader's message, which names the line of the fault; 0 fills the numeric
            // field of the error.
            case XmlEventKind::Error: return ReadError{ReadErrorKind::Malformed, 0, event.text};
            // CData, Whitespace, ProcessingInstruction and DocumentStart are skipped, so text
            // given only in a CDATA section reads as empty.
            default: break;
        }
    }
}

ReadResult<KevConfig> read_kevconfig_xml(const std::string& folder) {
    ReadResult<std::string> bytes = read_file_bytes(folder + std::string(kFileName));
    // A failed file read is passed through as its own error, before any parsing is attempted.
    if (!bytes) return bytes.error();
    return read_kevconfig_xml_bytes(bytes.value());
}

// The order of the fields here sets the order in debug_string output, which the fuzzer and the
// test printers use.
void write_value(DebugWriter& w, const KevPlugin& v) {
    w.begin_record("KevPlugin")
        .field("description", v.description)
        .field("start_file", v.start_file)
        .field("cli_to_stdout", v.cli_to_stdout)
        .field("cli_to_file", v.cli_to_file)
        .field("cliforce_to_stdout", v.cliforce_to_stdout)
        .field("cliforce_to_file", v.cliforce_to_file)
        .field("modules", v.modules)
        .field("messages", v.messages)
        .field("plugin_type", v.plugin_type)
        .field("timeout", v.timeout)
        .end_record();
}

void write_value(DebugWriter& w, const KevFeature& v) {
    w.begin_record("KevFeature").field("name", v.name).field("value", v.value).field("other", v.other).end_record();
}

void write_value(DebugWriter& w, const KevPluginSet& v) {
    w.begin_record("KevPluginSet")
        .field("inventory", v.inventory)
        .field("execution", v.execution)
        .field("uninstall", v.uninstall)
        .field("preinstall", v.preinstall)
        .field("postinstall", v.postinstall)
        .end_record();
}

void write_value(DebugWriter& w, const KevFeatureSet& v) {
    w.begin_record("KevFeatureSet")
        .field("extract_drivers", v.extract_drivers)
        .field("install_drivers_only", v.install_drivers_only)
        .field("install_path", v.install_path)
        .field("disable_force_update", v.disable_force_update)
        .field("selective_update", v.selective_update)
        .field("uninstall_supported", v.uninstall_supported)
        .end_record();
}

void write_value(DebugWriter& w, const KevConfig& v) {
    w.begin_record("KevConfig")
        .field("operating_system", v.operating_system)
        .field("plugins_at_end", v.plugins_at_end)
        .field("features_at_end", v.features_at_end)
        .field("inventory", v.inventory)
        .field("execution", v.execution)
        .field("uninstall", v.uninstall)
        .field("preinstall", v.preinstall)
        .field("postinstall", v.postinstall)
        .field("extract_drivers", v.extract_drivers)
        .field("install_drivers_only", v.install_drivers_only)
        .field("install_path", v.install_path)
        .field("disable_force_update", v.disable_force_update)
        .field("selective_update", v.selective_update)
        .field("uninstall_supported", v.uninstall_supported)
        .field("copy_required", v.copy_required)
        .field("reboot_required", v.reboot_required)
        .field("redfish_rollback_required", v.redfish_rollback_required)
        .end_record();
}

}  // namespace vk
