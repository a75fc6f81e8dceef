// Element helpers of the package description shared with the other readers.
#include <cctype>

#include "package_reading.h"
#include "vk_context_evaluator/xml_values.h"
#include "vk_logger/logger.h"

namespace vk {

// Only the exact lowercase strings "true" and "false" are accepted. Anything else, such as "True",
// "1" or an empty value, gives nullopt, so callers can tell an invalid flag apart from false.
std::optional<bool> parse_bool_text(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// One Display is appended for every element, even one without a lang attribute, in which case lang
// keeps its default. Its cdata is filled later by the CDATA handler, which writes to the last
// entry of the same list.
void push_display(std::vector<Display>& list, const XmlEvent& element) {
    Display display;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        // Returning false hands any other attribute back to read_attributes as one this element
        // does not take.
        if (name != "lang") return false;
        display.lang = value;
        return true;
    });
    list.push_back(std::move(display));
}

// Each call appends one OperatingSystem. With AlsoOsMajorVersion, both "majorVersion" and
// "osMajorVersion" write major_version, so whichever attribute comes last wins.
void read_operating_system(std::vector<OperatingSystem>& list, const XmlEvent& element, OsMajorVersionNames names) {
    OperatingSystem os;
    read_attributes(element, [&](std::string_view name, std::string_view value) {
        // Text attributes are copied as they are. suiteMask and preinstallationEnvironment go
        // through the checked readers, so a bad value leaves the default in place instead of
        // failing the element.
        if (name == "osCode")
            os.os_code = value;
        else if (name == "osVendor")
            os.os_vendor = value;
        else if (name == "osArch")
            os.os_arch = value;
        else if (name == "osType")
            os.os_type = value;
        else if (name == "majorVersion" ||
                 (name == "osMajorVersion" && names == OsMajorVersionNames::AlsoOsMajorVersion))
            os.major_version = value;
        else if (name == "minorVersion")
            os.minor_version = value;
        else if (name == "spMajorVersion")
            os.sp_major_version = value;
        else if (name == "spMinorVersion")
            os.sp_minor_version = value;
        else if (name == "buildNumber")
            os.build_number = value;
        else if (name == "revisionNumber")
            os.revision_number = value;
        else if (name == "suiteMask")
            detail::read_decimal(os.suite_mask, name, value);
        else if (name == "preinstallationEnvironment")
            detail::read_strict_flag(os.preinstallation_environment, name, value);
        else
            return false;
        // True marks the attribute as taken by this element.
        return true;
    });
    list.push_back(std::move(os));
}

namespace detail {

// The check is strict: "1" or "yes" is rejected and logged, and the field keeps whatever value it
// already had.
void read_strict_flag(bool& field, std::string_view name, std::string_view value) {
    if (auto flag = parse_bool_text(value)) {
        field = *flag;
    } else {
        VK_LOG(DebugLog, "Invalid flag value '{}' of attribute {}, keeping {}", PackageText(value), PackageText(name), field);
    }
}

// The overload is chosen by the field's type. A value parse_decimal_u64 rejects is logged and the
// field keeps its previous value.
void read_decimal(std::uint64_t& field, std::string_view name, std::string_view value) {
    if (auto number = parse_decimal_u64(value)) {
        field = *number;
    } else {
        VK_LOG(DebugLog, "Invalid number '{}' of attribute {}, keeping {}", PackageText(value), PackageText(name), field);
    }
}

// Same as the 64-bit overload, but the value must be accepted by parse_decimal_u32.
void read_decimal(std::uint32_t& field, std::string_view name, std::string_view value) {
    if (auto number = parse_decimal_u32(value)) {
        field = *number;
    } else {
        VK_LOG(DebugLog, "Invalid number '{}' of attribute {}, keeping {}", PackageText(value), PackageText(name), field);
    }
}

// This reader is lenient and never rejects a value. "TRUE", "True" and "1" give true, while "yes",
// "2" or an empty value give false.
bool parse_pqc_flag(std::string_view value) {
    std::string lower;
    // Each char goes through unsigned char before std::tolower, because passing a negative char
    // value to it is undefined.
    for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool parsed = lower == "true" || lower == "1";
    VK_LOG(DebugLog, "Parsed Image PQCValidationRequired: value='{}', parsed={}", PackageText(value), parsed);
    return parsed;
}

}  // namespace detail
}  // namespace vk
