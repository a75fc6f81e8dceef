// Device rows of the package description reader: paths under
// "/SoftwareComponent/SupportedDevices/Device".
#include <unordered_map>

#include "package_reading.h"
#include "vk_context_evaluator/xml_values.h"

namespace vk::detail {
namespace {

// Each row names one element path under a device; the same row value serves both the hard and the
// soft dependency paths, and RowEntry::soft tells them apart.
enum class Row : std::uint8_t {
    Device,
    Display,
    Applicability,
    PciInfo,
    PnpInfo,
    Rollback,
    Image,
    SignatureInfo,
    // The rows below exist once for "Dependency" and once for "SoftDependency".
    Dependency,
    DependencyDisplay,
    DependencyPciInfo,
    DependencyDepPciInfo,
    DependencyPnpInfo,
    DependencyOs,
    DependencyOsDisplay,
    DependencyDepOs,
    DependencyDepOsDisplay,
    DepBrand,
    DepBrandDisplay,
    DepModel,
    DepModelDisplay,
};

// The value stored in the path table: which row a path is and, for dependency rows, which of the
// device's two dependency lists it belongs to; soft is false on every non-dependency row.
struct RowEntry {
    Row row;
    bool soft;  // on the device's soft dependencies
};

// Returns the table from full element path to row; as a function-local static it is built once, on
// the first call, and reused by every later lookup.
const std::unordered_map<std::string, RowEntry>& rows() {
    static const std::unordered_map<std::string, RowEntry> table = [] {
        const std::string device(kDevicePath);
        std::unordered_map<std::string, RowEntry> map = {
            {device, {Row::Device, false}},
            {device + "/Display", {Row::Display, false}},
            {device + "/Applicability", {Row::Applicability, false}},
            {device + "/PCIInfo", {Row::PciInfo, false}},
            {device + "/PnPInfo", {Row::PnpInfo, false}},
            {device + "/RollbackInformation", {Row::Rollback, false}},
            {device + "/PayloadConfiguration/Image", {Row::Image, false}},
            {device + "/PayloadConfiguration/Image/SignatureInfo", {Row::SignatureInfo, false}},
        };
        // Suffixes that follow "/Dependency" or "/SoftDependency"; the empty suffix is the
        // dependency element itself. Each of the 13 suffixes gives two keys, so the table holds 8
        // device keys plus 26 dependency keys.
        const std::pair<std::string_view, Row> dependency_rows[] = {
            {"", Row::Dependency},
            {"/Display", Row::DependencyDisplay},
            {"/PCIInfo", Row::DependencyPciInfo},
            {"/DepPCIInfo", Row::DependencyDepPciInfo},
            {"/PnPInfo", Row::DependencyPnpInfo},
            {"/OperatingSystem", Row::DependencyOs},
            {"/OperatingSystem/Display", Row::DependencyOsDisplay},
            {"/DepOperatingSystem", Row::DependencyDepOs},
            {"/DepOperatingSystem/Display", Row::DependencyDepOsDisplay},
            {"/DepBrand", Row::DepBrand},
            {"/DepBrand/Display", Row::DepBrandDisplay},
            {"/DepBrand/DepModel", Row::DepModel},
            {"/DepBrand/DepModel/Display", Row::DepModelDisplay},
        };
        // For example the suffix "/DepBrand/DepModel" gives the key kDevicePath +
        // "/SoftDependency/DepBrand/DepModel" mapped to {DepModel, true}. All keys differ, so
        // emplace never meets an existing key.
        for (const auto& [rest, row] : dependency_rows) {
            map.emplace(device + "/Dependency" + std::string(rest), RowEntry{row, false});
            map.emplace(device + "/SoftDependency" + std::string(rest), RowEntry{row, true});
        }
        return map;
    }();
    return table;
}

// Exact-match lookup only: a deeper path or an unknown element name gives nullptr, and callers
// then ignore the element.
const RowEntry* find_row(const std::string& path) {
    auto found = rows().find(path);
    return found == rows().end() ? nullptr : &found->second;
}

// Child rows attach to the last dependency pushed on the chosen list, so they must follow their
// Dependency element; a null result means none has been read on that list yet.
Dependency* current_dependency(SupportedDevice& device, bool soft) {
    return last_of((soft ? device.soft_dependencies : device.dependencies).edit());
}

// The Display list of a row, or nullptr for rows that do not append Displays.
std::vector<Display>* display_list(SupportedDevice& device, RowEntry entry) {
    // A device-level Display is checked first because it needs no dependency; every other Display
    // row hangs off the current dependency.
    if (entry.row == Row::Display) return &device.displays;
    Dependency* dependency = current_dependency(device, entry.soft);
    // With no dependency there is nowhere to put a dependency Display, so it is dropped rather
    // than added to the device's own list.
    if (dependency == nullptr) return nullptr;
    switch (entry.row) {
        case Row::DependencyDisplay: return &dependency->displays;
        case Row::DependencyOsDisplay: {
            // An operating-system Display belongs to the last OperatingSystem read for that
            // dependency; with none yet the element is dropped.
            OperatingSystem* os = last_of(dependency->operating_systems);
            return os == nullptr ? nullptr : &os->displays;
        }
        case Row::DependencyDepOsDisplay: {
            OperatingSystem* os = last_of(dependency->dep_operating_systems);
            return os == nullptr ? nullptr : &os->displays;
        }
        // dep_brand is one object per dependency, not a list, so its Displays need no last-element
        // lookup.
        case Row::DepBrandDisplay: return &dependency->dep_brand.displays;
        case Row::DepModelDisplay: {
            Model* model = last_of(dependency->dep_brand.models);
            return model == nullptr ? nullptr : &model->displays;
        }
        // Every non-Display row ends here, and device_element_start then handles it by its row.
        default: return nullptr;
    }
}

// The handler returns false for any other attribute name, handing that attribute back to
// read_attributes unhandled.
void read_pnp_info(PnpInfo& pnp, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "PNPID")
            pnp.pnp_id = value;
        else if (name == "ACPIID")
            pnp.acpi_id = value;
        else if (name == "PnPProductID")
            pnp.pnp_product_id = value;
        else
            return false;
        return true;
    });
}

// componentID goes through read_decimal and embedded through parse_bool_text; the other recognised
// attributes are kept as text.
void read_device(SupportedDevice& device, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "componentID")
            read_decimal(device.component_id, name, value);
        else if (name == "uniqueIdentifiers")
            device.unique_identifiers = value;
        else if (name == "embedded")
            device.embedded = parse_bool_text(value);
        else
            return false;
        return true;
    });
}

void read_rollback(RollbackInformation& rollback, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "rollbackIdentifier")
            rollback.rollback_identifier = value;
        else if (name == "rollbackVolume")
            rollback.rollback_volume = value;
        else if (name == "fmpWrapperIdentifier")
            rollback.fmp_wrapper_identifier = value;
        else if (name == "fmpWrapperVersion")
            rollback.fmp_wrapper_version = value;
        else if (name == "fmpIdentifier")
            rollback.fmp_identifier = value;
        else if (name == "fieldService")
            rollback.field_service = value;
        else if (name == "alternateRollbackIdentifier")
            rollback.alternate_rollback_identifier = value;
        else if (name == "rollbackTimeout")
            read_decimal(rollback.rollback_timeout, name, value);
        else if (name == "impactsTPMmeasurements")
            read_strict_flag(rollback.impacts_tpm_measurements, name, value);
        else
            return false;
        return true;
    });
}

void read_image(PayloadImage& image, const XmlEvent& element) {
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "type")
            image.type = value;
        else if (name == "id")
            image.id = value;
        else if (name == "version")
            image.version = value;
        else if (name == "filename")
            image.filename = value;
        else if (name == "skip")
            read_strict_flag(image.skip, name, value);
        else if (name == "PQCValidationRequired")
            image.pqc_validation_required = parse_pqc_flag(value);
        else
            return false;
        return true;
    });
}

// Builds a fresh Dependency from its element; once the caller appends it, it becomes the current
// dependency for the child rows that follow.
Dependency read_dependency(const XmlEvent& element) {
    Dependency dependency;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "componentType")
            dependency.component_type = value;
        else if (name == "componentID")
            read_decimal(dependency.component_id, name, value);
        else if (name == "uniqueIdentifiers")
            dependency.unique_identifiers = value;
        else if (name == "version")
            dependency.version = value;
        else if (name == "prerequisite")
            dependency.prerequisite = value;
        else if (name == "path")
            dependency.path = value;
        else if (name == "releaseID")
            dependency.release_id = value;
        else if (name == "context")
            dependency.context = value;
        else if (name == "rebootToContinue")
            read_strict_flag(dependency.reboot_to_continue, name, value);
        else
            return false;
        return true;
    });
    return dependency;
}

// Handles the dependency child rows that are not Displays; rows not listed reach the default and
// change nothing.
void dependency_start(Dependency& dependency, Row row, const XmlEvent& element) {
    switch (row) {
        case Row::DependencyPciInfo:
            read_pci_info(dependency.pci_info, element);
            dependency.has_pci_info = true;
            break;
        case Row::DependencyDepPciInfo:
            read_pci_info(dependency.dep_pci_info, element);
            dependency.has_pci_info = true;
            break;
        case Row::DependencyPnpInfo: read_pnp_info(dependency.pnp_info, element); break;
        case Row::DependencyOs: read_operating_system(dependency.operating_systems, element); break;
        case Row::DependencyDepOs: read_operating_system(dependency.dep_operating_systems, element); break;
        // A repeated DepBrand element overwrites key and prefix on the one dep_brand, while
        // DepModel entries keep accumulating.
        case Row::DepBrand:
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name == "key")
                    dependency.dep_brand.key = value;
                else if (name == "prefix")
                    dependency.dep_brand.prefix = value;
                else
                    return false;
                return true;
            });
            break;
        // Each DepModel appends a Model, so a later DepModel/Display row attaches to the newest
        // model.
        case Row::DepModel: {
            Model model;
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name != "systemID") return false;
                model.system_id = value;
                return true;
            });
            dependency.dep_brand.models.push_back(std::move(model));
            break;
        }
        default: break;
    }
}

}  // namespace

// A prefix test: true for kDevicePath itself and any path that begins with its characters; a
// shorter path compares unequal.
bool is_device_path(const std::string& path) { return path.compare(0, kDevicePath.size(), kDevicePath) == 0; }

// Dispatches one start tag under a device: a Device row opens a new device, and every other row
// changes the last device, so the result depends on document order.
void device_element_start(PackageXml& record, const std::string& path, const XmlEvent& element) {
    const RowEntry* entry = find_row(path);
    // Paths missing from the table, such as unknown child elements, are skipped without a message.
    if (entry == nullptr) return;
    if (entry->row == Row::Device) {
        // Filled where it stands: a device record is large, and a description can hold
        // hundreds of thousands.
        read_device(record.supported_devices.emplace_back(), element);
        return;
    }
    SupportedDevice* device = last_of(record.supported_devices.edit());
    // A child row with no device before it has nothing to attach to and is dropped.
    if (device == nullptr) return;
    if (std::vector<Display>* list = display_list(*device, *entry)) {
        push_display(*list, element);
        return;
    }
    switch (entry->row) {
        case Row::Applicability: {
            Applicability applicability;
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name == "minVersion")
                    applicability.min_version = value;
                else if (name == "maxVersion")
                    applicability.max_version = value;
                else
                    return false;
                return true;
            });
            // Applicability is a list: each element adds one min/max pair.
            device->applicability.push_back(std::move(applicability));
            break;
        }
        case Row::PciInfo:
            read_pci_info(device->pci_info, element);
            device->has_pci_info = true;
            break;
        // pnp_info, rollback_information and payload_image are single values per device reached
        // through edit(); a repeated element writes into the same value again, later attributes
        // replacing earlier ones.
        case Row::PnpInfo: read_pnp_info(device->pnp_info.edit(), element); break;
        case Row::Rollback: read_rollback(device->rollback_information.edit(), element); break;
        case Row::Image: read_image(device->payload_image.edit(), element); break;
        case Row::SignatureInfo: {
            SignatureInfo signature;
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name == "signFile")
                    signature.sign_file = value;
                else if (name == "PubKeyStoreFile")
                    signature.pub_key_store_file = value;
                else
                    return false;
                return true;
            });
            // Signatures are appended to the device's single payload image, whether or not an
            // Image element came first.
            device->payload_image.edit().signature_info.push_back(std::move(signature));
            break;
        }
        // Opens a new entry on the hard or soft list chosen by the matched path; its children find
        // it through current_dependency with the same flag.
        case Row::Dependency:
            (entry->soft ? device->soft_dependencies : device->dependencies).push_back(read_dependency(element));
            break;
        default:
            // The remaining rows are dependency children; they are dropped while their list is
            // still empty.
            if (Dependency* dependency = current_dependency(*device, entry->soft)) {
                dependency_start(*dependency, entry->row, element);
            }
            break;
    }
}

namespace {

// Makes `part` share the previous device's value when the two are equal.
template <typename Holder>
void share_if_equal(Holder& part, const Holder& previous) {
    // shares_with is tested first so that a value already shared skips the equality comparison.
    if (!part.shares_with(previous) && part == previous) part = previous;
}

}  // namespace

// Compares the last device only with the one directly before it. Three consecutive devices with
// equal rollback information all end up sharing: the second takes the first's value, then the
// third takes the second's.
void device_element_end(PackageXml& record) {
    std::vector<SupportedDevice>& devices = record.supported_devices.edit();
    if (devices.size() < 2) return;
    SupportedDevice& device = devices.back();
    const SupportedDevice& previous = devices[devices.size() - 2];
    share_if_equal(device.pnp_info, previous.pnp_info);
    share_if_equal(device.dependencies, previous.dependencies);
    share_if_equal(device.soft_dependencies, previous.soft_dependencies);
    share_if_equal(device.rollback_information, previous.rollback_information);
    share_if_equal(device.payload_image, previous.payload_image);
}

// Returns the list a Display path would append to on the last device, or nullptr for an unknown
// path, when no device exists, or for a non-Display row.
std::vector<Display>* device_display_list(PackageXml& record, const std::string& path) {
    const RowEntry* entry = find_row(path);
    SupportedDevice* device = last_of(record.supported_devices.edit());
    if (entry == nullptr || device == nullptr) return nullptr;
    return display_list(*device, *entry);
}

}  // namespace vk::detail
