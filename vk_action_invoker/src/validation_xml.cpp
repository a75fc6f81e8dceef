// The validation document writer: validation.xml, the user-facing qualification and
// dependency texts, the package's compare state and the update results.
#include <fmt/format.h>

#include <algorithm>

#include "vk_action_invoker/version_compare.h"
#include "vk_action_invoker/vk_validation_module.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/text/console.h"
#include "vk_context_evaluator/debug_format.h"
#include "vk_logger/logger.h"
#include "xml_stream_writer.h"

namespace vk {
namespace {

// Written as a relative path, so the file lands in the current working folder.
constexpr char kValidationName[] = "validation.xml";
// Base address of the download site named in dependency messages.
constexpr std::string_view kDownloadSiteBase = "https://downloads.orvane.com/";

constexpr OwnText kNotCompatibleSystem = "This Update Package is not compatible with your system.";
constexpr OwnText kNotCompatibleOs = "This Update Package cannot be executed under the current operating system.";
constexpr OwnText kNotCompatibleConfiguration =
    "This Update Package is not compatible with your system configuration..";

// The messages name devices, applications, versions and systems from package.xml, the
// inventory and SMBIOS: those names go in escaped, so a message shows them but cannot be
// broken into lines by them, in validation.xml, the logs and on the console alike.
struct Qualification {
    // Set by qualify to "soft", "info" or "install"; stays empty when the device has no
    // application of the package's component type.
    std::string type;
    // Defaults to "false", so a device with no matching application is written as failing.
    std::string result = "false";
    ConsoleText message;
};

// One unmet or missing dependency; only the last record's download_path reaches the details text.
struct DependencyRecord {
    ConsoleText message;
    ConsoleText download_path;
};

// Text of the first display, or an empty string when there is none.
std::string first_display(const std::vector<Display>& displays) {
    return displays.empty() ? std::string() : displays.front().cdata;
}

// Strips every leading '0' and 'x', not just one "0x" prefix: "0x0A2B" becomes "A2B" and "0000"
// becomes "".
std::string without_hex_prefix(std::string_view id) {
    while (!id.empty() && (id.front() == '0' || id.front() == 'x')) {
        id.remove_prefix(1);
    }
    return std::string(id);
}

// The base text always appears. Product name and supported systems are added only when the product
// name is known. Duplicate displays keep their first-seen order, each followed by a space; e.g.
// displays "A", "B", "A" give "A B ".
ConsoleText system_message(const ValidationContext& context) {
    const std::string& product = context.smbios.product_name;
    VK_LOG(DebugLog, "Product_name : {}, Display list {}", PackageText(product),
           PackageLines(debug_string(context.supported_system_displays, DebugLayout::MultiLine)));
    ConsoleText message(kNotCompatibleSystem);
    if (!product.empty()) {
        message += console_format("\n\nYour system: {}", PackageText(product));
        if (!context.supported_system_displays.empty()) {
            message += "\n\nSystem(s) supported by this package: ";
            std::vector<std::string> seen;
            for (const Display& display : context.supported_system_displays) {
                if (std::find(seen.begin(), seen.end(), display.cdata) == seen.end()) {
                    seen.push_back(display.cdata);
                    message += console_format("{} ", PackageText(display.cdata));
                }
            }
        }
    }
    return message;
}

// 1 newer package, 2 all equal, 3 all older, 4 equal and older, -1 nothing compared.
int compare_state(const ValidationContext& context) {
    // Counts every application of the package's component type on every matched device. A result
    // above zero means the package version is the higher one.
    int greater = 0;
    int equal = 0;
    int less = 0;
    for (const MatchedDevice& matched : context.matched_devices) {
        for (const InventoryApplication& application : matched.inventory_device.applications) {
            if (application.component_type != context.package_xml.component_type) {
                continue;
            }
            const std::int8_t r = version_compare(application.version, context.package_xml.vendor_version);
            (r > 0 ? greater : r == 0 ? equal : less)++;
        }
    }
    // A single newer application makes the state 1, whatever the other counts. E.g. greater 0,
    // equal 2, less 1 gives 4; no counted application gives -1.
    if (greater > 0) return 1;
    if (equal > 0 && less == 0) return 2;
    if (equal == 0 && less > 0) return 3;
    if (equal > 0 && less > 0) return 4;
    return -1;
}

// Adds records for one dependency against the whole inventory, not just the matched device. There
// is one record per application that has the dependency's component type and id and still needs
// the required version. One "not found" record is added when no application has that type and id.
void add_dependency_records(const Dependency& dependency, bool soft, const InventoryXml& inventory,
                            std::vector<DependencyRecord>& records) {
    const ConsoleText download_path =
        console_format(" DownloadPath: {}{}", OwnText(kDownloadSiteBase), PackageText(dependency.path));
    // Set by any type-and-id match, even one whose version already satisfies the dependency; that
    // case adds no record at all.
    bool candidate = false;
    for (const InventoryDevice& device : inventory.devices) {
        for (const InventoryApplication& application : device.applications) {
            if (application.component_type != dependency.component_type ||
                device.component_id != dependency.component_id) {
                continue;
            }
            candidate = true;
            // Only a comparison result above zero, where the required version ranks higher than
            // the installed one, produces a record.
            if (version_compare(application.version, dependency.version) <= 0) {
                continue;
            }
            // Soft messages name the device display and the matched application's version. Hard
            // messages name the component type and the version of the device's first application,
            // which need not be the matched one.
            ConsoleText message =
                soft ? console_format(
                           "The prerequisite software version for this update was not found: \n   Software Name: {} "
                           "\n   Current version: {} \n   Required version: {}",
                           PackageText(device.display), PackageText(application.version),
                           PackageText(dependency.version))
                     : console_format(
                           "The Update process cannot proceed till the following requirements are met. \n   "
                           "Software Name: {} \n   Current version: {} \n   Required version:  {}",
                           PackageText(dependency.component_type), PackageText(device.applications.front().version),
                           PackageText(dependency.version));
            records.push_back({std::move(message), download_path});
        }
    }
    if (!candidate) {
        ConsoleText message =
            soft ? console_format(
                       "The software to be updated was not found. Install the following software, and then retry "
                       "the update. \n   Software Name: {}   Required Version: {}",
                       PackageText(dependency.component_type), PackageText(dependency.version))
                 : console_format(
                       "The software to be updated was not found. Install the following software, and then retry "
                       "the update. \n   Software Name: {} \n   Required Version: {}",
                       PackageText(dependency.component_type), PackageText(dependency.version));
        records.push_back({std::move(message), download_path});
    }
}

// True when the text contains an uppercase 'X' or 'A' anywhere, not only at the start.
bool has_revision_letter(std::string_view version) {
    return version.find('X') != std::string_view::npos || version.find('A') != std::string_view::npos;
}

// Both formats carry the same text; they differ only in the space before each line break, and
// newer_state picks the spaced one.
ConsoleText version_message(OwnText relation, bool newer_state, const std::string& application,
                            const std::string& package_version, const std::string& installed) {
    if (newer_state) {
        return console_format(
            "The version of this Update Package is {} the currently installed version. \n   Software "
            "application name: {} \n   Package version: {} \n   Installed version: {}",
            relation, PackageText(application), PackageText(package_version), PackageText(installed));
    }
    return console_format(
        "The version of this Update Package is {} the currently installed version.\n   Software "
        "application name: {}\n   Package version: {}\n   Installed version: {}",
        relation, PackageText(application), PackageText(package_version), PackageText(installed));
}

// Judges a device from its applications of the package's component type. A later matching
// application overwrites an earlier one's result; only a revision mismatch stops the loop. E.g.
// installed "A01" against package "X02": both hold a revision letter and the first characters
// differ, so the result is soft/false.
Qualification qualify(const InventoryDevice& device, const PackageXml& package, int state) {
    Qualification q;
    const std::string& package_version = package.vendor_version;
    for (const InventoryApplication& application : device.applications) {
        if (application.component_type != package.component_type) {
            continue;
        }
        const std::string& installed = application.version;
        // Only the first characters are compared; "A01" against "A99" passes on to the version
        // comparison.
        if (has_revision_letter(installed) && has_revision_letter(package_version) && !installed.empty() &&
            !package_version.empty() && installed.front() != package_version.front()) {
            q = {
                "soft", "false",
                console_format("Currently installed revision type {} and Update Package revision type {} do not match.",
                               PackageText(installed), PackageText(package_version))};
            break;
        }
        const std::int8_t r = version_compare(installed, package_version);
        // An installed version of exactly "0" with a newer package is treated as nothing
        // installed.
        if (r > 0 && installed == "0") {
            q = {"install", "true",
                 console_format(
                     " No version of this Update Package is currently installed. \n   Software application name: "
                     "{} \n   Package version: {}",
                     PackageText(application.display), PackageText(package_version))};
        } else if (r > 0) {
            q = {"info", "true",
                 console_format(
                     " The version of this Update Package is newer than the currently installed version. \n   "
                     "Software application name: {} \n   Package version: {} \n   Installed version: {}",
                     PackageText(application.display), PackageText(package_version), PackageText(installed))};
        } else {
            // An equal or older package fails as "soft"; a compare state of 1 selects the message
            // form with spaces before line breaks.
            q = {"soft", "false",
                 version_message(r == 0 ? OwnText("the same as") : OwnText("older than"), state == 1,
                                 application.display, package_version, installed)};
        }
    }
    return q;
}

// Opens and closes its own Validation and Message elements; an enclosing Device element stays open
// for the caller to end.
void write_failure(XmlStreamWriter& writer, const ConsoleText& message) {
    writer.start("Validation");
    writer.attribute("result", "false");
    writer.attribute("type", "qualification");
    writer.start("Message");
    writer.text(message.text());
    writer.end();
    writer.end();
}

// Leaves the Device element open, so the caller must end it. The device is identified by
// componentID when nonzero, else by its four PCI ids without prefix. Each Application element is
// closed here with its nested Package.
void write_device_start(XmlStreamWriter& writer, const InventoryDevice& device, const std::string& package_version) {
    writer.start("Device");
    writer.attribute("display", device.display);
    if (device.component_id != 0) {
        writer.attribute("componentID", std::to_string(device.component_id));
    } else {
        writer.attribute("vendorID", without_hex_prefix(device.vendor_id));
        writer.attribute("deviceID", without_hex_prefix(device.device_id));
        writer.attribute("subVendorID", without_hex_prefix(device.subvendor_id));
        writer.attribute("subDeviceID", without_hex_prefix(device.subdevice_id));
    }
    for (const InventoryApplication& application : device.applications) {
        writer.start("Application");
        writer.attribute("display", application.display);
        writer.attribute("version", application.version);
        writer.attribute("componentType", application.component_type);
        // The version the package brings, which the activation rules compare with.
        writer.start("Package");
        writer.attribute("version", package_version);
        writer.end();
        writer.end();
    }
}

// A write failure is only logged; create_validation_xml still returns its messages.
void save(const XmlStreamWriter& writer) {
    if (const std::string failure = write_regular_file(kValidationName, writer.document(), kDocumentFileMode);
        !failure.empty()) {
        VK_LOG(DebugLog, "Failed to write {}: {}", OwnText(kValidationName), PackageText(failure));
    }
}

}  // namespace

// Writes System first, then stops early with a system failure, else lists the operating systems
// and may stop with an OS failure, else writes one Device per matched device and the
// TargetCompareState. Early exits return the same message as summary and details and skip
// set_update_results.
std::pair<ConsoleText, ConsoleText> create_validation_xml(const ValidationContext& context) {
    VK_LOG(DebugLog, "Validation xml Creation");
    XmlStreamWriter writer;
    writer.start("TQXValidation");
    writer.attribute("lang", "en");
    writer.start("System");
    writer.attribute("systemID", context.smbios.system_id);
    writer.end();

    if (!context.system_valid) {
        const ConsoleText message = system_message(context);
        write_failure(writer, message);
        writer.finish();
        save(writer);
        return {message, message};
    }
    // Written before the os_valid check, so a failing document still lists the valid systems.
    for (const OperatingSystem& os : context.valid_operating_systems) {
        writer.start("OperatingSystem");
        writer.attribute("buildNumber", os.build_number);
        writer.attribute("spMinorVersion", os.sp_minor_version);
        writer.attribute("spMajorVersion", os.sp_major_version);
        writer.attribute("minorVersion", os.minor_version);
        writer.attribute("majorVersion", os.major_version);
        writer.attribute("osArch", os.os_arch);
        writer.attribute("osVendor", os.os_vendor);
        writer.end();
    }
    if (!context.os_valid) {
        write_failure(writer, kNotCompatibleOs);
        writer.finish();
        save(writer);
        return {kNotCompatibleOs, kNotCompatibleOs};
    }

    const PackageXml& package = context.package_xml;
    const int state = compare_state(context);
    ConsoleText summary;
    ConsoleText details;
    std::vector<UpdateResultEntry> update_results;
    for (const MatchedDevice& matched : context.matched_devices) {
        const InventoryDevice& device = matched.inventory_device;
        // application_name and previous_version start empty and take the values of the last
        // application of the package's component type.
        UpdateResultEntry entry{first_display(matched.supported_device.displays), "", package.vendor_version, ""};
        for (const InventoryApplication& application : device.applications) {
            if (application.component_type == package.component_type) {
                entry.application_name = application.display;
                entry.previous_version = application.version;
            }
        }
        update_results.push_back(std::move(entry));

        write_device_start(writer, device, package.vendor_version);
        // With state -1 every device gets the configuration failure and no dependency checks, and
        // summary holds only that text.
        if (state == -1) {
            write_failure(writer, kNotCompatibleConfiguration);
            summary = kNotCompatibleConfiguration;
            // Closes the Device element opened by write_device_start before skipping to the next
            // device.
            writer.end();
            continue;
        }
        std::vector<DependencyRecord> records;
        // Soft dependencies are collected before hard ones, so records.front() is a soft record
        // whenever one exists.
        for (const Dependency& dependency : matched.supported_device.soft_dependencies) {
            add_dependency_records(dependency, true, context.inventory_xml, records);
        }
        for (const Dependency& dependency : matched.supported_device.dependencies) {
            add_dependency_records(dependency, false, context.inventory_xml, records);
        }
        const Qualification q = qualify(device, package, state);
        writer.start("Validation");
        writer.attribute("result", q.result);
        writer.attribute("type", q.type);
        writer.start("Message");
        writer.text(q.message.text());
        writer.end();
        writer.end();
        if (!records.empty()) {
            // Summary accumulates over devices, but details is rebuilt per device, so it shows
            // only the last device with records, ending with its last download path.
            summary += "\n" + q.message + "\n" + records.front().message;
            details.clear();
            for (const DependencyRecord& record : records) {
                details += record.message + "\n";
            }
            details += records.back().download_path;
        } else {
            // Messages of devices without records are joined with newlines, with no leading
            // newline for the first.
            summary = summary.empty() ? q.message : summary + "\n" + q.message;
        }
        writer.end();
    }
    // Stored for every matched device, including when the state is -1.
    set_update_results(std::move(update_results));
    writer.start("TargetCompareState");
    // The number from compare_state, one of -1 to 4.
    writer.text(std::to_string(state));
    writer.end();
    writer.finish();
    save(writer);
    return {summary, details};
}

}  // namespace vk
