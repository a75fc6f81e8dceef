// The activation-rule engine and its reader of the devices in validation.xml.
#include "activationrule/QRNActivationRuleEngine.h"

#include <new>
#include <utility>

#include "QRNXmlWrappers.h"
#include "vk_VKBaseUtils/BaseLogger.h"

namespace {

// validation.xml writes an identifier of zero as an empty attribute.
std::string IdentifierOrZero(const std::string& text) { return text.empty() ? std::string("0") : text; }

// Requires the three attributes to exist, even if empty; an empty one becomes "0" through
// IdentifierOrZero and "enum" is copied as written.
bool ReadPciDevice(const xmlNode* node, DeviceComponentDetails& record) {
    for (const char* name : {"subVendorID", "deviceID", "subDeviceID"}) {
        if (!XmlHasAttribute(node, name)) {
            VK_BASE_LOG("Error: either subvendorID, deviceID or SubDeviceID is NULL in validation xml file.");
            return false;
        }
    }
    record.isPci = true;
    record.pciInfo.push_back(PCIInfoDetails{
        IdentifierOrZero(XmlGetAttribute(node, "vendorID")), IdentifierOrZero(XmlGetAttribute(node, "subVendorID")),
        IdentifierOrZero(XmlGetAttribute(node, "deviceID")), IdentifierOrZero(XmlGetAttribute(node, "subDeviceID")),
        XmlGetAttribute(node, "enum")});
    return true;
}

// Reads one "Device" of validation.xml and appends it to `devices`; false when it is unusable.
bool ParseDeviceDetails(DeviceList& devices, const xmlNode* node) {
    DeviceComponentDetails record;
    const bool hasVendorId = XmlHasAttribute(node, "vendorID");
    // PCI when vendorID is non-empty, or present but empty without a componentID. Example:
    // vendorID="" with componentID="12" gives a non-PCI device "12"; vendorID="" alone gives a PCI
    // device with vendor "0".
    if (!XmlGetAttribute(node, "vendorID").empty() || (hasVendorId && !XmlHasAttribute(node, "componentID"))) {
        if (!ReadPciDevice(node, record)) return false;
    } else if (XmlHasAttribute(node, "componentID")) {
        record.componentId = IdentifierOrZero(XmlGetAttribute(node, "componentID"));
    } else {
        VK_BASE_LOG("Error: Component ID is NULL in validation xml file for Non-PCI device.");
        return false;
    }

    // The first "Application" child supplies type and version; a device without one is rejected
    // silently.
    const xmlNode* application = XmlGetFirstChildElement(node);
    while (application != nullptr && XmlGetNodeName(application) != "Application") {
        application = XmlGetNextElement(application);
    }
    if (application == nullptr) return false;
    record.componentType = XmlGetAttribute(application, "componentType");
    record.version = XmlGetAttribute(application, "version");
    if (record.componentType.empty() || record.version.empty()) {
        VK_BASE_LOG("Error: either inventory version or component type is NULL.");
        return false;
    }
    // Only the first "Package" child counts; packageVersion is what ComparisonRule compares
    // against the installed version.
    for (const xmlNode* child = XmlGetFirstChildElement(application); child != nullptr;
         child = XmlGetNextElement(child)) {
        if (XmlGetNodeName(child) == "Package") {
            record.packageVersion = XmlGetAttribute(child, "version");
            break;
        }
    }
    // Appended only after every check passed, so the list never holds a partial record.
    devices.push_back(std::move(record));
    return true;
}

}  // namespace

QRNImplActivationRuleResult::QRNImplActivationRuleResult(std::string message, std::int32_t actionType)
    : m_message(std::move(message)) {
    // Sets at most one flag; any other action value sets none.
    switch (actionType) {
        case kActionContainerPowerCycle: m_powerCycleRequired = true; break;
        case kActionReboot: m_rebootRequired = true; break;
        case kActionBMCReset: m_bmcResetRequired = true; break;
        default: break;
    }
}

bool QRNImplActivationRuleEngine::Initialize(std::string_view validationXml) {
    bool result = false;
    XmlDocument document = XmlParseText(validationXml);
    const xmlNode* root = XmlGetRoot(document);
    // Any other root name fails without allocating the device list.
    if (XmlGetNodeName(root) == "TQXValidation") {
        m_pInputDataSet.reset(new (std::nothrow) DeviceList());
        if (!m_pInputDataSet) {
            VK_BASE_LOG("Error occured during allocating memory for m_pInputDataSet.");
            return false;
        }
        for (const xmlNode* child = XmlGetFirstChildElement(root); child != nullptr; child = XmlGetNextElement(child)) {
            // The first unusable Device ends the scan; devices read before it are kept, so a bad
            // first Device leaves the list empty.
            if (XmlGetNodeName(child) == "Device" && !ParseDeviceDetails(*m_pInputDataSet, child)) break;
        }
        // An empty list is dropped, leaving m_pInputDataSet null and Initialize failing.
        if (m_pInputDataSet->empty()) {
            VK_BASE_LOG("Did not find any device information from validation xml file.");
            m_pInputDataSet.reset();
        } else {
            result = true;
        }
    }
    VK_BASE_LOG("Leaving QRNImplActivationRuleEngine::Initialize().");
    return result;
}

bool QRNImplActivationRuleEngine::ParseRuleData(std::string_view ruleXml) {
    static const DeviceList kNoDevices;
    // Rule leaves copy the device list at parse time, which is why Init reads validation.xml
    // first; the empty fallback applies only when no device set is held.
    m_pRuleRootList = ParseActivationRules(ruleXml, m_pInputDataSet ? *m_pInputDataSet : kNoDevices);
    if (m_pRuleRootList) return true;
    VK_BASE_LOG("Error occured during parsing the Activation rule data.");
    return false;
}

std::int32_t QRNImplActivationRuleEngine::Init(std::string_view ruleXml, std::string_view validationXml) {
    // Order matters: parsing rules before the devices would give every device leaf an empty copy.
    if (!Initialize(validationXml)) {
        VK_BASE_LOG("Error occured during parsing the validation XML data.");
        return QRN_ACTIVATION_RULE_XML_PARSE_FAILURE;
    }
    if (!ParseRuleData(ruleXml)) {
        VK_BASE_LOG("Error occured during parsing the activtion rule node from package.xml file.");
        return QRN_ACTIVATION_RULE_XML_PARSE_FAILURE;
    }
    return QRN_ACTIVATION_RULE_SUCCESS;
}

bool QRNImplActivationRuleEngine::Evaluate(std::unique_ptr<IQRNActivationRuleResult>& result) {
    return EvaluateRuleRoots(m_pRuleRootList.get(), result);
}

bool EvaluateRuleRoots(const RuleRootList* list, std::unique_ptr<IQRNActivationRuleResult>& result) {
    // Cleared first, so a false return always leaves result null.
    result.reset();
    if (list == nullptr) return false;
    // Roots are in ascending index order and the first that holds decides; later roots are not
    // evaluated.
    for (const std::unique_ptr<QRNRuleRootElement>& root : *list) {
        if (!root->Evaluate()) continue;
        result.reset(new (std::nothrow) QRNImplActivationRuleResult(root->GetRuleMessage(), root->GetActionType()));
        return true;
    }
    return false;
}

std::string GetRuleRootDetails(const RuleRootList& list) {
    std::string text;
    for (const std::unique_ptr<QRNRuleRootElement>& root : list) {
        text += root->GetDetails() + "\n";
    }
    // One line per root plus a closing blank line; an empty list yields just "\n".
    return text + "\n";
}
