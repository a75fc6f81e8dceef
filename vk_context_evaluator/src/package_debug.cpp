// Diagnostic form of the package description records.
#include "vk_context_evaluator/package_update_elements.h"

namespace vk {

// Two fields in a record named Display. In single-line layout this reads "Display { a, b }", with
// each item as field writes it.
void write_value(DebugWriter& w, const Display& v) {
    w.begin_record("Display").field("lang", v.lang).field("cdata", v.cdata).end_record();
}

// All twelve fields after displays are written in this order under snake-case labels. A member
// added to OperatingSystem appears in the debug text only once it is added here.
void write_value(DebugWriter& w, const OperatingSystem& v) {
    w.begin_record("OperatingSystem")
        .field("displays", v.displays)
        .field("os_code", v.os_code)
        .field("os_vendor", v.os_vendor)
        .field("os_arch", v.os_arch)
        .field("os_type", v.os_type)
        .field("major_version", v.major_version)
        .field("minor_version", v.minor_version)
        .field("sp_major_version", v.sp_major_version)
        .field("sp_minor_version", v.sp_minor_version)
        .field("build_number", v.build_number)
        .field("revision_number", v.revision_number)
        .field("suite_mask", v.suite_mask)
        .field("preinstallation_environment", v.preinstallation_environment)
        .end_record();
}

// The displays list, then the system id.
void write_value(DebugWriter& w, const Model& v) {
    w.begin_record("Model").field("displays", v.displays).field("system_id", v.system_id).end_record();
}

// The nested displays and models lists come first, then key and prefix. Each model is written by
// the Model overload above.
void write_value(DebugWriter& w, const Brand& v) {
    w.begin_record("Brand")
        .field("displays", v.displays)
        .field("models", v.models)
        .field("key", v.key)
        .field("prefix", v.prefix)
        .end_record();
}

// The displays list, then the url.
void write_value(DebugWriter& w, const InfoLink& v) {
    w.begin_record("InfoLink").field("displays", v.displays).field("url", v.url).end_record();
}

// The displays list, then the file name and type code.
void write_value(DebugWriter& w, const InstallInstruction& v) {
    w.begin_record("InstallInstruction")
        .field("displays", v.displays)
        .field("file_name", v.file_name)
        .field("type_code", v.type_code)
        .end_record();
}

// Eleven fields, all scalar, written with no nested records.
void write_value(DebugWriter& w, const FmpWrapperInfo& v) {
    w.begin_record("FmpWrapperInfo")
        .field("identifier", v.identifier)
        .field("name", v.name)
        .field("file_path_name", v.file_path_name)
        .field("driver_file_name", v.driver_file_name)
        .field("digital_signature", v.digital_signature)
        .field("vendor_code", v.vendor_code)
        .field("vendor_code_type", v.vendor_code_type)
        .field("inventory_supported", v.inventory_supported)
        .field("inventory_source", v.inventory_source)
        .field("update_supported", v.update_supported)
        .field("update_rollback", v.update_rollback)
        .end_record();
}

// The ids are written as stored. When read_pci_info filled them, they are normalised hex such as
// "0x10DE", or kUnreadableHexId.
void write_value(DebugWriter& w, const PciInfo& v) {
    w.begin_record("PciInfo")
        .field("device_id", v.device_id)
        .field("vendor_id", v.vendor_id)
        .field("subdevice_id", v.subdevice_id)
        .field("subvendor_id", v.subvendor_id)
        .end_record();
}

// Three fields, written in this order.
void write_value(DebugWriter& w, const PnpInfo& v) {
    w.begin_record("PnpInfo")
        .field("pnp_id", v.pnp_id)
        .field("acpi_id", v.acpi_id)
        .field("pnp_product_id", v.pnp_product_id)
        .end_record();
}

// Only the lower and upper version bounds.
void write_value(DebugWriter& w, const Applicability& v) {
    w.begin_record("Applicability")
        .field("min_version", v.min_version)
        .field("max_version", v.max_version)
        .end_record();
}

// Nine fields, ending with the rollback timeout and the impacts_tpm_measurements flag.
void write_value(DebugWriter& w, const RollbackInformation& v) {
    w.begin_record("RollbackInformation")
        .field("rollback_identifier", v.rollback_identifier)
        .field("rollback_volume", v.rollback_volume)
        .field("fmp_wrapper_identifier", v.fmp_wrapper_identifier)
        .field("fmp_wrapper_version", v.fmp_wrapper_version)
        .field("fmp_identifier", v.fmp_identifier)
        .field("field_service", v.field_service)
        .field("alternate_rollback_identifier", v.alternate_rollback_identifier)
        .field("rollback_timeout", v.rollback_timeout)
        .field("impacts_tpm_measurements", v.impacts_tpm_measurements)
        .end_record();
}

// Two file names; PayloadImage writes this record nested under its signature_info label.
void write_value(DebugWriter& w, const SignatureInfo& v) {
    w.begin_record("SignatureInfo")
        .field("sign_file", v.sign_file)
        .field("pub_key_store_file", v.pub_key_store_file)
        .end_record();
}

// The nested signature_info record comes after the scalar identity fields, then the two flags.
void write_value(DebugWriter& w, const PayloadImage& v) {
    w.begin_record("PayloadImage")
        .field("type", v.type)
        .field("id", v.id)
        .field("version", v.version)
        .field("filename", v.filename)
        .field("signature_info", v.signature_info)
        .field("skip", v.skip)
        .field("pqc_validation_required", v.pqc_validation_required)
        .end_record();
}

// Nested lists of PciInfo, PnpInfo and OperatingSystem records come after the strings. Then come
// the component id and two flags.
void write_value(DebugWriter& w, const Dependency& v) {
    w.begin_record("Dependency")
        .field("component_type", v.component_type)
        .field("unique_identifiers", v.unique_identifiers)
        .field("version", v.version)
        .field("prerequisite", v.prerequisite)
        .field("path", v.path)
        .field("release_id", v.release_id)
        .field("context", v.context)
        .field("displays", v.displays)
        .field("pci_info", v.pci_info)
        .field("dep_pci_info", v.dep_pci_info)
        .field("pnp_info", v.pnp_info)
        .field("operating_systems", v.operating_systems)
        .field("dep_operating_systems", v.dep_operating_systems)
        .field("dep_brand", v.dep_brand)
        .field("component_id", v.component_id)
        .field("reboot_to_continue", v.reboot_to_continue)
        .field("has_pci_info", v.has_pci_info)
        .end_record();
}

// Nests PciInfo, PnpInfo, Dependency, Applicability, RollbackInformation and PayloadImage records.
// Each goes through its own overload, so a change to one of them also changes this output.
void write_value(DebugWriter& w, const SupportedDevice& v) {
    w.begin_record("SupportedDevice")
        .field("pci_info", v.pci_info)
        .field("pnp_info", v.pnp_info)
        .field("displays", v.displays)
        .field("dependencies", v.dependencies)
        .field("soft_dependencies", v.soft_dependencies)
        .field("applicability", v.applicability)
        .field("rollback_information", v.rollback_information)
        .field("payload_image", v.payload_image)
        .field("unique_identifiers", v.unique_identifiers)
        .field("component_id", v.component_id)
        .field("has_pci_info", v.has_pci_info)
        .field("embedded", v.embedded)
        .end_record();
}

// The largest record. Display lists and nested records come first, then the string attributes in
// declaration-like order. The size and the boolean flags are written last. Each label matches its
// member name.
void write_value(DebugWriter& w, const PackageXml& v) {
    w.begin_record("PackageXml")
        .field("name_displays", v.name_displays)
        .field("component_type_displays", v.component_type_displays)
        .field("component_type", v.component_type)
        .field("name", v.name)
        .field("description_displays", v.description_displays)
        .field("description", v.description)
        .field("lu_category_displays", v.lu_category_displays)
        .field("lu_category", v.lu_category)
        .field("category_displays", v.category_displays)
        .field("category", v.category)
        .field("supported_devices", v.supported_devices)
        .field("supported_systems", v.supported_systems)
        .field("supported_systems_display", v.supported_systems_display)
        .field("supported_operating_systems", v.supported_operating_systems)
        .field("install_instruction", v.install_instruction)
        .field("revision_history_displays", v.revision_history_displays)
        .field("important_info", v.important_info)
        .field("unsupported_operating_systems", v.unsupported_operating_systems)
        .field("external_additional_info", v.external_additional_info)
        .field("fmp_wrapper", v.fmp_wrapper)
        .field("schema_version", v.schema_version)
        .field("release_id", v.release_id)
        .field("release_date", v.release_date)
        .field("vendor_version", v.vendor_version)
        .field("orvane_version", v.orvane_version)
        .field("package_type", v.package_type)
        .field("xml_gen_version", v.xml_gen_version)
        .field("path", v.path)
        .field("package_id", v.package_id)
        .field("date_time", v.date_time)
        .field("hash_md5", v.hash_md5)
        .field("identifier", v.identifier)
        .field("predecessor_id", v.predecessor_id)
        .field("sign_file", v.sign_file)
        .field("hash", v.hash)
        .field("hash_algorithm", v.hash_algorithm)
        .field("reboot_context", v.reboot_context)
        .field("container_power_cycle_context", v.container_power_cycle_context)
        .field("size", v.size)
        .field("is_populated", v.is_populated)
        .field("has_activation_rules", v.has_activation_rules)
        .field("reboot_required", v.reboot_required)
        .field("container_power_cycle_required", v.container_power_cycle_required)
        .field("supports_selective_update", v.supports_selective_update)
        .field("disable_supported_system_display", v.disable_supported_system_display)
        .end_record();
}

}  // namespace vk
