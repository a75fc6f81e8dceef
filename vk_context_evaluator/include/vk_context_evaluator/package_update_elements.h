// The records of the package description (package.xml, root "SoftwareComponent") and the
// pull reader that fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vk_context_evaluator/debug_format.h"
#include "vk_context_evaluator/read_result.h"
#include "vk_context_evaluator/shared_value.h"
#include "vk_context_evaluator/xml_event_reader.h"

namespace vk {

struct Display {
    std::string lang;
    std::string cdata;
    bool operator==(const Display&) const = default;
};

struct OperatingSystem {
    std::vector<Display> displays;
    std::string os_code;
    std::string os_vendor;
    std::string os_arch;
    std::string os_type;
    std::string major_version;
    std::string minor_version;
    std::string sp_major_version;
    std::string sp_minor_version;
    std::string build_number;
    std::string revision_number;
    std::uint32_t suite_mask = 0;
    bool preinstallation_environment = false;
    bool operator==(const OperatingSystem&) const = default;
};

struct Model {
    std::vector<Display> displays;
    std::string system_id;
    bool operator==(const Model&) const = default;
};

struct Brand {
    std::vector<Display> displays;
    std::vector<Model> models;
    std::string key;
    std::string prefix;
    bool operator==(const Brand&) const = default;
};

struct InfoLink {
    std::vector<Display> displays;
    std::string url;
    bool operator==(const InfoLink&) const = default;
};

struct InstallInstruction {
    std::vector<Display> displays;
    std::string file_name;
    std::string type_code;
    bool operator==(const InstallInstruction&) const = default;
};

struct FmpWrapperInfo {
    std::string identifier;
    std::string name;
    std::string file_path_name;
    std::string driver_file_name;
    bool digital_signature = false;
    std::string vendor_code;
    std::string vendor_code_type;
    bool inventory_supported = false;
    std::string inventory_source;
    bool update_supported = false;
    bool update_rollback = false;
    bool operator==(const FmpWrapperInfo&) const = default;
};

struct PciInfo {
    std::string device_id;
    std::string vendor_id;
    std::string subdevice_id;
    std::string subvendor_id;
    bool operator==(const PciInfo&) const = default;
};

struct PnpInfo {
    std::string pnp_id;
    std::string acpi_id;
    std::string pnp_product_id;
    bool operator==(const PnpInfo&) const = default;
};

struct Applicability {
    std::string min_version;
    std::string max_version;
    bool operator==(const Applicability&) const = default;
};

struct RollbackInformation {
    std::string rollback_identifier;
    std::string rollback_volume;
    std::string fmp_wrapper_identifier;
    std::string fmp_wrapper_version;
    std::string fmp_identifier;
    std::string field_service;
    std::string alternate_rollback_identifier;
    std::uint32_t rollback_timeout = 0;
    bool impacts_tpm_measurements = false;
    bool operator==(const RollbackInformation&) const = default;
};

struct SignatureInfo {
    std::string sign_file;
    std::string pub_key_store_file;
    bool operator==(const SignatureInfo&) const = default;
};

struct PayloadImage {
    std::string type;
    std::string id;
    std::string version;
    std::string filename;
    std::vector<SignatureInfo> signature_info;
    bool skip = false;
    bool pqc_validation_required = false;
    bool operator==(const PayloadImage&) const = default;
};

// A hard ("Dependency") or soft ("SoftDependency") dependency of a device.
struct Dependency {
    std::string component_type;
    std::string unique_identifiers;
    std::string version;
    std::string prerequisite;
    std::string path;
    std::string release_id;
    std::string context;
    std::vector<Display> displays;
    std::vector<PciInfo> pci_info;
    std::vector<PciInfo> dep_pci_info;
    PnpInfo pnp_info;
    std::vector<OperatingSystem> operating_systems;
    std::vector<OperatingSystem> dep_operating_systems;
    Brand dep_brand;
    std::uint64_t component_id = 0;
    bool reboot_to_continue = false;
    bool has_pci_info = false;
    bool operator==(const Dependency&) const = default;
};

// The parts that are mostly absent or the same from one device to the next (PnP
// identifiers, dependencies, rollback information, payload image) are shared between devices that hold
// equal ones; a description can hold hundreds of thousands of devices.
struct SupportedDevice {
    std::vector<PciInfo> pci_info;
    Shared<PnpInfo> pnp_info;
    std::vector<Display> displays;
    SharedList<Dependency> dependencies;
    SharedList<Dependency> soft_dependencies;
    std::vector<Applicability> applicability;
    Shared<RollbackInformation> rollback_information;
    Shared<PayloadImage> payload_image;
    std::string unique_identifiers;
    std::uint64_t component_id = 0;
    bool has_pci_info = false;
    std::optional<bool> embedded = false;
    bool operator==(const SupportedDevice&) const = default;
};

struct PackageXml {
    std::vector<Display> name_displays;
    std::vector<Display> component_type_displays;
    std::string component_type;
    std::string name;
    std::vector<Display> description_displays;
    std::string description;
    std::vector<Display> lu_category_displays;
    std::string lu_category;
    std::vector<Display> category_displays;
    std::string category;
    // Shared by the copies of the record: every step of a run reads the one list.
    SharedList<SupportedDevice> supported_devices;
    std::vector<Brand> supported_systems;
    std::optional<bool> supported_systems_display = false;
    std::vector<OperatingSystem> supported_operating_systems;
    InstallInstruction install_instruction;
    std::vector<Display> revision_history_displays;
    InfoLink important_info;
    std::vector<OperatingSystem> unsupported_operating_systems;
    InfoLink external_additional_info;
    FmpWrapperInfo fmp_wrapper;
    std::string schema_version;
    std::string release_id;
    std::string release_date;
    std::string vendor_version;
    std::string orvane_version;
    std::string package_type;
    std::string xml_gen_version;
    std::string path;
    std::string package_id;
    std::string date_time;
    std::string hash_md5;
    std::string identifier;
    std::string predecessor_id;
    std::string sign_file;
    std::string hash;
    std::string hash_algorithm;
    std::string reboot_context;
    std::string container_power_cycle_context;
    std::uint64_t size = 0;
    bool is_populated = false;
    bool has_activation_rules = false;
    bool reboot_required = false;
    bool container_power_cycle_required = false;
    bool supports_selective_update = false;
    bool disable_supported_system_display = false;

    // The empty record: it stands for a package description that cannot be read.
    static PackageXml default_value() { return PackageXml{}; }
    bool operator==(const PackageXml&) const = default;
};

// Exactly "true" gives true, exactly "false" gives false, anything else no flag.
std::optional<bool> parse_bool_text(std::string_view text);

// Which attribute names read_operating_system accepts for the major version.
enum class OsMajorVersionNames : std::uint8_t { MajorVersionOnly, AlsoOsMajorVersion };

// Appends a Display with the element's "lang" and an empty cdata.
void push_display(std::vector<Display>& list, const XmlEvent& element);
// Appends an OperatingSystem read from the element's attributes.
void read_operating_system(std::vector<OperatingSystem>& list, const XmlEvent& element,
                           OsMajorVersionNames names = OsMajorVersionNames::MajorVersionOnly);
// Appends a PciInfo read from a "PCIInfo" or "DepPCIInfo" element.
void read_pci_info(std::vector<PciInfo>& list, const XmlEvent& element);
// "0x" + upper-case hexadecimal, at least two digits; kUnreadableHexId (logged) when `text`
// does not parse as a signed 64-bit hexadecimal number after an optional "0x" or "0X".
std::string normalize_hex_id(std::string_view text);
// What normalize_hex_id gives for an identifier it cannot read. No readable identifier
// normalises to it (the value 0 is "0x00"), and it matches no identifier, not even itself.
inline constexpr std::string_view kUnreadableHexId = "0x0000";
inline bool is_unreadable_hex_id(std::string_view id) { return id == kUnreadableHexId; }

// Reads a package description from decoded UTF-8 text (no brand substitution). A document
// that is not well-formed or ends early is a Malformed error.
ReadResult<PackageXml> parse_package_xml_events(std::string_view text);

void write_value(DebugWriter& writer, const Display& value);
void write_value(DebugWriter& writer, const OperatingSystem& value);
void write_value(DebugWriter& writer, const Model& value);
void write_value(DebugWriter& writer, const Brand& value);
void write_value(DebugWriter& writer, const InfoLink& value);
void write_value(DebugWriter& writer, const InstallInstruction& value);
void write_value(DebugWriter& writer, const FmpWrapperInfo& value);
void write_value(DebugWriter& writer, const PciInfo& value);
void write_value(DebugWriter& writer, const PnpInfo& value);
void write_value(DebugWriter& writer, const Applicability& value);
void write_value(DebugWriter& writer, const RollbackInformation& value);
void write_value(DebugWriter& writer, const SignatureInfo& value);
void write_value(DebugWriter& writer, const PayloadImage& value);
void write_value(DebugWriter& writer, const Dependency& value);
void write_value(DebugWriter& writer, const SupportedDevice& value);
void write_value(DebugWriter& writer, const PackageXml& value);

}  // namespace vk
