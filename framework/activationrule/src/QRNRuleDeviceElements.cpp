// Rule leaves that test the devices of validation.xml.
#include <algorithm>
#include <new>

#include "activationrule/QRNRuleElements.h"

namespace {

constexpr char kVendorVersionAttribute[] = "vendorVersion";
constexpr char kVersionDelimiters[] = ".";
constexpr std::size_t kIdentifierWidth = 4;

// Left-pads to four characters with '0' and lowercases ASCII letters; longer text is only
// lowercased. Example: "1A" becomes "001a", "" becomes "0000".
std::string NormalisedIdentifier(const std::string& text) {
    std::string out = text.size() < kIdentifierWidth ? std::string(kIdentifierWidth - text.size(), '0') + text : text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool QRNRuleDeviceLeafElement::SetDevices(const DeviceList& devices) {
    try {
        // Appends a copy, so calling twice repeats every device.
        m_devices.insert(m_devices.end(), devices.begin(), devices.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool QRNRuleDetailsLeafElement::SetDetails(const DeviceComponentDetails& details) {
    try {
        m_details = details;
    } catch (const std::bad_alloc&) {
        // On allocation failure the details are cleared, so Evaluate then returns false.
        m_details.reset();
        return false;
    }
    return true;
}

bool QRNRuleElementComparisonRule::SetAttributes(const std::string& attributeName, const std::string& format,
                                                 const std::string& operation,
                                                 const std::string& formatPartForComparison) {
    // Values are stored unchecked; unknown names or operators only show up as false at evaluation.
    m_attributeName = attributeName;
    m_format = format;
    m_operator = operation;
    m_formatPartForComparison = formatPartForComparison;
    return true;
}

std::vector<std::string> QRNRuleElementComparisonRule::SplitTokens(const std::string& text,
                                                                   const std::string& delimiters) {
    std::vector<std::string> tokens;
    // Runs of delimiters collapse and leading or trailing ones are ignored: "1..2." gives
    // {"1","2"}, and "" gives no tokens.
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::string::size_type end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

std::int32_t QRNRuleElementComparisonRule::FindTokenIndex(const std::string& format, const std::string& part,
                                                          const std::string& delimiters) {
    // Example: format "Major.Minor.Build" with part "Minor" gives 1; a part not present gives -1.
    std::vector<std::string> tokens = SplitTokens(format, delimiters);
    auto it = std::find(tokens.begin(), tokens.end(), part);
    return it == tokens.end() ? -1 : static_cast<std::int32_t>(it - tokens.begin());
}

bool QRNRuleElementComparisonRule::CompareVersionPart(const std::string& packaged, const std::string& installed,
                                                      std::int32_t position, const std::string& delimiters,
                                                      const std::string& operation) {
    if (position < 0) return false;
    std::vector<std::string> packagedParts = SplitTokens(packaged, delimiters);
    std::vector<std::string> installedParts = SplitTokens(installed, delimiters);
    auto index = static_cast<std::size_t>(position);
    // A token missing on either side makes every operator false.
    if (packagedParts.size() <= index || installedParts.size() <= index) return false;
    // std::string compares bytes as unsigned characters.
    int order = packagedParts[index].compare(installedParts[index]);
    if (operation == "Equal") return order == 0;
    if (operation == "NotEqualTo") return order != 0;
    if (operation == "GreaterThan") return order > 0;
    if (operation == "LessThan") return order < 0;
    if (operation == "GreaterThanOrEqualTo") return order >= 0;
    if (operation == "LessThanOrEqualTo") return order <= 0;
    // An unrecognised operator never holds.
    return false;
}

bool QRNRuleElementComparisonRule::EvaluateVendorVersion() const {
    // Example: format "A.B.C", part "B", operator GreaterThan, packaged "2.5.0", installed
    // "2.4.9": position 1, "5" against "4", so true.
    std::int32_t position = FindTokenIndex(m_format, m_formatPartForComparison, kVersionDelimiters);
    if (position == -1) return false;
    // Holds when any one device satisfies the comparison; with no devices it is false.
    return std::any_of(m_devices.begin(), m_devices.end(), [&](const DeviceComponentDetails& device) {
        return CompareVersionPart(device.packageVersion, device.version, position, kVersionDelimiters, m_operator);
    });
}

bool QRNRuleElementComparisonRule::Evaluate() const {
    // Only the vendorVersion attribute is ever evaluated; any other name is false.
    return m_attributeName == kVendorVersionAttribute && EvaluateVendorVersion();
}

std::string QRNRuleElementComparisonRule::GetDetails() const {
    std::string text = "\nQRNRuleElementComparisonRule with details AttributeName: " + m_attributeName +
                       ", Format: " + m_format + ", Operator: " + m_operator +
                       ", FormatPartForComparison: " + m_formatPartForComparison;
    for (const DeviceComponentDetails& device : m_devices) {
        text += ", Installed version : " + device.version + ", Packaged version : " + device.packageVersion;
    }
    return text;
}

// True when any device's installed version equals the rule's version exactly as text; a rule
// without details never holds.
bool QRNRuleElementVersionRule::Evaluate() const {
    if (!m_details) return false;
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const DeviceComponentDetails& device) { return device.version == m_details->version; });
}

std::string QRNRuleElementVersionRule::GetDetails() const {
    std::string text = "\nQRNRuleElementVersionRule with details Installed version: ";
    for (const DeviceComponentDetails& device : m_devices) {
        text += device.version + ", ";
    }
    return text + " Activation Rule Version: " + (m_details ? m_details->version : std::string());
}

bool QRNRuleElementComponentRule::MatchIdentifier(const std::string& a, const std::string& b) {
    // Because of padding, "0" and "" match each other, as do "10DE" and "10de".
    return NormalisedIdentifier(a) == NormalisedIdentifier(b);
}

bool QRNRuleElementComponentRule::MatchDevice(const DeviceComponentDetails& device) const {
    if (!m_details) return false;
    // A PCI device matches when any of its identifier sets equals any set in the rule on all four
    // ids; "enum", the component type and the version are ignored.
    if (device.isPci) {
        for (const PCIInfoDetails& mine : device.pciInfo) {
            for (const PCIInfoDetails& wanted : m_details->pciInfo) {
                if (MatchIdentifier(mine.deviceId, wanted.deviceId) &&
                    MatchIdentifier(mine.subDeviceId, wanted.subDeviceId) &&
                    MatchIdentifier(mine.vendorId, wanted.vendorId) &&
                    MatchIdentifier(mine.subVendorId, wanted.subVendorId)) {
                    return true;
                }
            }
        }
        return false;
    }
    // A non-PCI device must match id, type and version exactly, with no padding or case folding.
    return device.componentId == m_details->componentId && device.componentType == m_details->componentType &&
           device.version == m_details->version;
}

bool QRNRuleElementComponentRule::Evaluate() const {
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const DeviceComponentDetails& device) { return MatchDevice(device); });
}

std::string QRNRuleElementComponentRule::GetDetails() const {
    std::string text = "\nQRNRuleElementComponentRule with details: ";
    for (const DeviceComponentDetails& device : m_devices) {
        text += GetDeviceDetailsText(device) + ", ";
    }
    return text + " Activation Rule details: " + (m_details ? GetDeviceDetailsText(*m_details) : std::string());
}
