// Pull reader of the package description: package-level rows of the start and CDATA tables.
// The device rows are in supported_device.cpp.
#include "vk_context_evaluator/package_update_elements.h"

#include <algorithm>
#include <unordered_map>

#include "package_reading.h"
#include "vk_context_evaluator/xml_values.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

using detail::last_of;

// Each Row stands for one element path the reader acts on. The Display rows only add a Display
// entry to the list that display_list picks, while the other rows read attributes into the record.
enum class Row : std::uint8_t {
    Root,
    NameDisplay,
    ComponentType,
    ComponentTypeDisplay,
    DescriptionDisplay,
    LuCategory,
    LuCategoryDisplay,
    Category,
    CategoryDisplay,
    InstallInstruction,
    InstallInstructionDisplay,
    RevisionHistoryDisplay,
    ImportantInfo,
    ImportantInfoDisplay,
    ExternalInfo,
    ExternalInfoDisplay,
    SupportedOs,
    SupportedOsDisplay,
    UnsupportedOs,
    SupportedSystems,
    Brand,
    BrandDisplay,
    Model,
    ModelDisplay,
    FmpWrapper,
    FmpInventory,
    FmpUpdate,
    ActivationRules,
};

// The table maps a full slash-joined element path to its Row. It is built once, on first use, as a
// function-local static. Paths not listed, such as device paths, fall through to is_device_path or
// are ignored.
const std::unordered_map<std::string, Row>& rows() {
    static const std::unordered_map<std::string, Row> table = {
        {"/SoftwareComponent", Row::Root},
        {"/SoftwareComponent/Name/Display", Row::NameDisplay},
        {"/SoftwareComponent/ComponentType", Row::ComponentType},
        {"/SoftwareComponent/ComponentType/Display", Row::ComponentTypeDisplay},
        {"/SoftwareComponent/Description/Display", Row::DescriptionDisplay},
        {"/SoftwareComponent/LUCategory", Row::LuCategory},
        {"/SoftwareComponent/LUCategory/Display", Row::LuCategoryDisplay},
        {"/SoftwareComponent/Category", Row::Category},
        {"/SoftwareComponent/Category/Display", Row::CategoryDisplay},
        {"/SoftwareComponent/InstallInstruction", Row::InstallInstruction},
        {"/SoftwareComponent/InstallInstruction/Display", Row::InstallInstructionDisplay},
        {"/SoftwareComponent/RevisionHistory/Display", Row::RevisionHistoryDisplay},
        {"/SoftwareComponent/ImportantInfo", Row::ImportantInfo},
        {"/SoftwareComponent/ImportantInfo/Display", Row::ImportantInfoDisplay},
        {"/SoftwareComponent/ExternalAdditionalInfo", Row::ExternalInfo},
        {"/SoftwareComponent/ExternalAdditionalInfo/Display", Row::ExternalInfoDisplay},
        {"/SoftwareComponent/SupportedOperatingSystems/OperatingSystem", Row::SupportedOs},
        {"/SoftwareComponent/SupportedOperatingSystems/OperatingSystem/Display", Row::SupportedOsDisplay},
        {"/SoftwareComponent/UnsupportedOperatingSystems/OperatingSystem", Row::UnsupportedOs},
        {"/SoftwareComponent/SupportedSystems", Row::SupportedSystems},
        {"/SoftwareComponent/SupportedSystems/Brand", Row::Brand},
        {"/SoftwareComponent/SupportedSystems/Brand/Display", Row::BrandDisplay},
        {"/SoftwareComponent/SupportedSystems/Brand/Model", Row::Model},
        {"/SoftwareComponent/SupportedSystems/Brand/Model/Display", Row::ModelDisplay},
        {"/SoftwareComponent/FMPWrappers/FMPWrapperInformation", Row::FmpWrapper},
        {"/SoftwareComponent/FMPWrappers/FMPWrapperInformation/Inventory", Row::FmpInventory},
        {"/SoftwareComponent/FMPWrappers/FMPWrapperInformation/Update", Row::FmpUpdate},
        {"/SoftwareComponent/ActivationRules", Row::ActivationRules},
    };
    return table;
}

// The Display list a row appends to (and whose last entry takes CDATA), or nullptr.
std::vector<Display>* display_list(PackageXml& record, Row row) {
    // Displays of repeated parents go to the newest parent. SupportedOsDisplay goes to the last
    // OperatingSystem, and Brand and Model displays go to the last Brand and that brand's last
    // Model. With no parent yet, the result is nullptr and the Display is dropped.
    switch (row) {
        case Row::NameDisplay: return &record.name_displays;
        case Row::ComponentTypeDisplay: return &record.component_type_displays;
        case Row::DescriptionDisplay: return &record.description_displays;
        case Row::LuCategoryDisplay: return &record.lu_category_displays;
        case Row::CategoryDisplay: return &record.category_displays;
        case Row::InstallInstructionDisplay: return &record.install_instruction.displays;
        case Row::RevisionHistoryDisplay: return &record.revision_history_displays;
        case Row::ImportantInfoDisplay: return &record.important_info.displays;
        case Row::ExternalInfoDisplay: return &record.external_additional_info.displays;
        case Row::SupportedOsDisplay: {
            OperatingSystem* os = last_of(record.supported_operating_systems);
            return os == nullptr ? nullptr : &os->displays;
        }
        case Row::BrandDisplay: {
            Brand* brand = last_of(record.supported_systems);
            return brand == nullptr ? nullptr : &brand->displays;
        }
        case Row::ModelDisplay: {
            Brand* brand = last_of(record.supported_systems);
            Model* model = brand == nullptr ? nullptr : last_of(brand->models);
            return model == nullptr ? nullptr : &model->displays;
        }
        // Non-display rows give nullptr. element_start then moves on to its switch, and cdata
        // ignores the text.
        default: return nullptr;
    }
}

// Text attributes are copied as they are. size is read as a checked decimal, and the four flags
// are read strictly, so a bad value keeps the field's previous value.
void read_root(PackageXml& record, const XmlEvent& element) {
    using detail::read_decimal;
    using detail::read_strict_flag;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name == "schemaVersion")
            record.schema_version = value;
        else if (name == "releaseID")
            record.release_id = value;
        else if (name == "releaseDate")
            record.release_date = value;
        else if (name == "vendorVersion")
            record.vendor_version = value;
        else if (name == "orvaneVersion")
            record.orvane_version = value;
        else if (name == "packageType")
            record.package_type = value;
        else if (name == "xmlGenVersion")
            record.xml_gen_version = value;
        else if (name == "path")
            record.path = value;
        else if (name == "packageID")
            record.package_id = value;
        else if (name == "dateTime")
            record.date_time = value;
        else if (name == "hashMD5")
            record.hash_md5 = value;
        else if (name == "identifier")
            record.identifier = value;
        else if (name == "predecessorID")
            record.predecessor_id = value;
        else if (name == "signFile")
            record.sign_file = value;
        else if (name == "hash")
            record.hash = value;
        else if (name == "hashAlgorithm")
            record.hash_algorithm = value;
        else if (name == "rebootContext")
            record.reboot_context = value;
        else if (name == "containerPowerCycleContext")
            record.container_power_cycle_context = value;
        else if (name == "size")
            read_decimal(record.size, name, value);
        else if (name == "rebootRequired")
            read_strict_flag(record.reboot_required, name, value);
        else if (name == "containerPowerCycleRequired")
            read_strict_flag(record.container_power_cycle_required, name, value);
        else if (name == "supportsSelectiveUpdate")
            read_strict_flag(record.supports_selective_update, name, value);
        else if (name == "disableSupportedSystemDisplay")
            read_strict_flag(record.disable_supported_system_display, name, value);
        else
            return false;
        return true;
    });
}

// Reads the one attribute `wanted` into `field`; others are logged as unnamed.
void read_single_text(std::string& field, std::string_view wanted, const XmlEvent& element) {
    // If the attribute is absent, the field is left unchanged. If it repeats, the last value wins.
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (name != wanted) return false;
        field = value;
        return true;
    });
}

// The record holds a single FmpWrapperInfo, so repeated FMPWrapperInformation elements write into
// the same struct and later values overwrite earlier ones. `row` picks which set of attributes
// applies.
void read_fmp_wrapper(FmpWrapperInfo& fmp, Row row, const XmlEvent& element) {
    using detail::read_strict_flag;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        if (row == Row::FmpWrapper) {
            if (name == "identifier")
                fmp.identifier = value;
            else if (name == "name")
                fmp.name = value;
            else if (name == "filePathName")
                fmp.file_path_name = value;
            else if (name == "driverFileName")
                fmp.driver_file_name = value;
            else if (name == "digitalSignature")
                read_strict_flag(fmp.digital_signature, name, value);
            else if (name == "vendorCode")
                fmp.vendor_code = value;
            else if (name == "vendorCodeType")
                fmp.vendor_code_type = value;
            else
                return false;
        } else if (row == Row::FmpInventory) {
            if (name == "supported")
                read_strict_flag(fmp.inventory_supported, name, value);
            else if (name == "source")
                fmp.inventory_source = value;
            else
                return false;
        } else {
            // Only FmpUpdate reaches this branch, since element_start calls this function for the
            // three Fmp rows alone.
            if (name == "supported")
                read_strict_flag(fmp.update_supported, name, value);
            else if (name == "rollback")
                read_strict_flag(fmp.update_rollback, name, value);
            else
                return false;
        }
        return true;
    });
}

// Display rows are checked first and return early. Every other row is handled by the switch, and
// rows with no case do nothing.
void element_start(PackageXml& record, Row row, const XmlEvent& element, std::vector<std::string>* component_types) {
    if (std::vector<Display>* list = display_list(record, row)) {
        push_display(*list, element);
        return;
    }
    switch (row) {
        case Row::Root: read_root(record, element); break;
        // The value attribute is read twice. It goes into record.component_type, where the last
        // one wins. Each occurrence is also passed to store_component_type_if_empty and, when a
        // list is given, appended to component_types, so every value is reported in document
        // order.
        case Row::ComponentType:
            read_single_text(record.component_type, "value", element);
            for (const XmlAttribute& attribute : element.attributes) {
                if (attribute.local_name != "value") continue;
                store_component_type_if_empty(attribute.value);
                if (component_types != nullptr) component_types->push_back(attribute.value);
            }
            break;
        case Row::LuCategory: read_single_text(record.lu_category, "value", element); break;
        case Row::Category: read_single_text(record.category, "value", element); break;
        case Row::InstallInstruction:
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name == "fileName")
                    record.install_instruction.file_name = value;
                else if (name == "typeCode")
                    record.install_instruction.type_code = value;
                else
                    return false;
                return true;
            });
            break;
        // The URL rows take the uppercase attribute name "URL", unlike the "value" attribute of
        // the rows above.
        case Row::ImportantInfo: read_single_text(record.important_info.url, "URL", element); break;
        case Row::ExternalInfo: read_single_text(record.external_additional_info.url, "URL", element); break;
        // Both OS lists use read_operating_system's default naming option.
        case Row::SupportedOs: read_operating_system(record.supported_operating_systems, element); break;
        case Row::UnsupportedOs: read_operating_system(record.unsupported_operating_systems, element); break;
        // display="true" gives true and "false" gives false. Any other string sets nullopt,
        // replacing an earlier value. If the attribute is absent, the optional is untouched.
        case Row::SupportedSystems:
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name != "display") return false;
                record.supported_systems_display = parse_bool_text(value);
                return true;
            });
            break;
        // A Brand is appended even without attributes, so the Model and Display elements that
        // follow attach to it.
        case Row::Brand: {
            Brand brand;
            read_attributes(element, [&](std::string_view name, std::string_view value) {
                if (name == "key")
                    brand.key = value;
                else if (name == "prefix")
                    brand.prefix = value;
                else
                    return false;
                return true;
            });
            record.supported_systems.push_back(std::move(brand));
            break;
        }
        // A Model with no Brand before it is dropped without any effect on the record.
        case Row::Model:
            if (Brand* brand = last_of(record.supported_systems)) {
                Model model;
                read_single_text(model.system_id, "systemID", element);
                brand->models.push_back(std::move(model));
            }
            break;
        case Row::FmpWrapper:
        case Row::FmpInventory:
        case Row::FmpUpdate: read_fmp_wrapper(record.fmp_wrapper, row, element); break;
        // Only the presence of ActivationRules is recorded. Its attributes and content are not
        // read.
        case Row::ActivationRules: record.has_activation_rules = true; break;
        default: break;
    }
}

// CDATA text goes to the last Display of the list that the path selects. Name and Description also
// copy the text into record.name and record.description. For two Name/Display elements, each CDATA
// overwrites record.name, so the last one wins.
void cdata(PackageXml& record, const std::string& path, const std::string& text) {
    std::vector<Display>* list = nullptr;
    auto found = rows().find(path);
    if (found != rows().end()) {
        list = display_list(record, found->second);
        if (found->second == Row::NameDisplay) record.name = text;
        if (found->second == Row::DescriptionDisplay) record.description = text;
    } else if (detail::is_device_path(path)) {
        list = detail::device_display_list(record, path);
    }
    // If no list matches, or the list is empty, the Display text is dropped. Only name and
    // description may still have been set above.
    if (list != nullptr && !list->empty()) list->back().cdata = text;
}

}  // namespace

namespace {

// An upper bound of the devices of a description, from its "<Device" start tags: the list is
// sized once instead of moving every record on each growth.
std::size_t device_count_hint(std::string_view text) {
    // Only "<Device" followed by '>', '/' or whitespace is counted, so "<Devices" or "<DeviceList"
    // are skipped. A tag at the very end of the text, with nothing after it, is not counted
    // either.
    constexpr std::string_view kTag = "<Device";
    constexpr std::size_t kSmallestDevice = 16;
    std::size_t count = 0;
    // Each search resumes after the tag just found, so each occurrence is counted once.
    for (std::size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + kTag.size())) {
        const std::size_t next = at + kTag.size();
        if (next < text.size() && (text[next] == '>' || text[next] == '/' || text[next] == ' ' || text[next] == '\t' ||
                                   text[next] == '\n' || text[next] == '\r')) {
            ++count;
        }
    }
    // The count is capped at one device per 16 bytes of text. For example, 100 bytes of text allow
    // at most 6, which keeps the reserve in proportion to the input.
    return std::min(count, text.size() / kSmallestDevice);
}

}  // namespace

// The public entry point does not collect component types.
ReadResult<PackageXml> parse_package_xml_events(std::string_view text) {
    return detail::parse_package_xml_events(text, nullptr);
}

namespace detail {

ReadResult<PackageXml> parse_package_xml_events(std::string_view text, std::vector<std::string>* component_types) {
    PackageXml record;
    // Reserving up front lets devices be appended without repeated reallocation of the device
    // list.
    record.supported_devices.edit().reserve(device_count_hint(text));
    ElementPath path;
    XmlEventReader reader(text);
    // The loop runs until the closing SoftwareComponent tag, the end of the document, or a reader
    // error.
    for (;;) {
        const XmlEvent& event = reader.next();
        switch (event.kind) {
            case XmlEventKind::StartElement: {
                // The name is pushed before the lookup, so the path text includes the element
                // being started.
                path.push(event.name);
                auto found = rows().find(path.text());
                if (found != rows().end()) {
                    element_start(record, found->second, event, component_types);
                } else if (detail::is_device_path(path.text())) {
                    detail::device_element_start(record, path.text(), event);
                }
                break;
            }
            case XmlEventKind::EndElement:
                // The Device end is checked before the pop, while the path still ends in Device.
                // After the pop, the path would be that of its parent.
                if (path.text() == detail::kDevicePath) detail::device_element_end(record);
                path.pop(event.name);
                // The first SoftwareComponent end tag, at any depth, ends reading, and anything
                // after it is not read.
                if (event.name == "SoftwareComponent") {
                    // The record counts as populated only if it differs from the default. For
                    // example, an empty <SoftwareComponent/> returns a record with is_populated
                    // false.
                    record.is_populated = !(record == PackageXml::default_value());
                    return record;
                }
                break;
            case XmlEventKind::CData: cdata(record, path.text(), event.text); break;
            case XmlEventKind::EndDocument:
                // A document that ends without closing its root still returns what was read, not
                // an error.
                record.is_populated = !(record == PackageXml::default_value());
                return record;
            case XmlEventKind::Error:
                VK_LOG(DebugLog, "Error: {}", PackageText(event.text));
                // A reader error returns Malformed with the reader's message, and the partly
                // filled record is discarded.
                return ReadError{ReadErrorKind::Malformed, 0, event.text};
            default: break;
        }
    }
}

}  // namespace detail

}  // namespace vk
