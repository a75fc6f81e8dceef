// Rule document parser: one libxml2 parse of the ActivationRules text, then a walk that builds
// each rule's tree of elements.
#include "activationrule/QRNRuleParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "QRNXmlWrappers.h"

namespace {

constexpr int kDecimalBase = 10;

// "index" as a signed decimal number: leading blanks and a sign accepted, conversion stops at
// the first non-digit, no digits give 0; out-of-range values are held at the 32-bit limits.
std::int32_t ParseIndex(const std::string& text) {
    // Example: "  +7x" gives 7 and "" gives 0; a value past the 32-bit range becomes INT32_MIN or
    // INT32_MAX.
    long value = std::strtol(text.c_str(), nullptr, kDecimalBase);
    value = std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(value);
}

// Raw attributes with no zero substitution; an empty id still matches "0" because matching pads
// both sides.
PCIInfoDetails ReadPciAttributes(const xmlNode* node) {
    return PCIInfoDetails{XmlGetAttribute(node, "vendorID"), XmlGetAttribute(node, "subVendorID"),
                          XmlGetAttribute(node, "deviceID"), XmlGetAttribute(node, "subDeviceID"),
                          XmlGetAttribute(node, "enum")};
}

// The "PCIInfo" children of a rule's "Device" that carry a vendor id; true when one was added.
bool ParseDevicePCIInfo(const xmlNode* device, DeviceComponentDetails& details) {
    bool added = false;
    for (const xmlNode* child = XmlGetFirstChildElement(device); child != nullptr; child = XmlGetNextElement(child)) {
        // PCIInfo children with a missing or empty vendorID are skipped.
        if (XmlGetNodeName(child) != "PCIInfo" || XmlGetAttribute(child, "vendorID").empty()) continue;
        details.isPci = true;
        details.pciInfo.push_back(ReadPciAttributes(child));
        added = true;
    }
    return added;
}

template <typename Leaf>
RuleElementPtr WithDevices(std::unique_ptr<Leaf> leaf, const DeviceList& devices) {
    // A failed allocation or a failed copy yields null, so BuildChildren drops the element.
    if (!leaf || !leaf->SetDevices(devices)) return nullptr;
    return leaf;
}

template <typename Leaf>
RuleElementPtr WithDetailsAndDevices(std::unique_ptr<Leaf> leaf, const DeviceComponentDetails& details,
                                     const DeviceList& devices) {
    // Details are set before devices; failure of either drops the leaf.
    if (!leaf || !leaf->SetDetails(details)) return nullptr;
    return WithDevices(std::move(leaf), devices);
}

// Builds the trees of one parse. Elements that no tree keeps (offered to a leaf, or replaced as
// a root's or NOT's child) stay alive here until the parse ends, so that the current rule never
// points at a destroyed root.
class RuleTreeBuilder {
public:
    // Keeps a reference, so the device list must outlive the builder.
    explicit RuleTreeBuilder(const DeviceList& devices) : m_devices(devices) {}

    std::unique_ptr<QRNRuleRootElement> BuildRule(const xmlNode* node) {
        std::unique_ptr<QRNRuleRootElement> root = ParseRule(node);
        // Set before the children are built, so action elements inside mark this root; a failed
        // root allocation leaves it null and actions mark nothing.
        m_currentRule = root.get();
        if (root) BuildChildren(node, *root);
        return root;
    }

private:
    // Depth-first: an element is attached before its own children are built, so `added` must stay
    // alive even when the parent displaces it, which m_unkept ensures.
    void BuildChildren(const xmlNode* node, IQRNRuleElement& parent) {
        for (const xmlNode* child = XmlGetFirstChildElement(node); child != nullptr; child = XmlGetNextElement(child)) {
            RuleElementPtr element = ParseRuleElement(child);
            // Covers unknown names such as "Message" and failed allocations; action elements in
            // the skipped subtree then set no action type.
            if (!element) continue;  // dropped with its subtree
            IQRNRuleElement& added = *element;
            if (RuleElementPtr unkept = parent.AddChild(std::move(element))) m_unkept.push_back(std::move(unkept));
            BuildChildren(child, added);
        }
    }

    RuleElementPtr ParseRuleElement(const xmlNode* node) {
        const std::string name = XmlGetNodeName(node);
        if (name == "Rule") {
            // A nested Rule becomes current and stays so for later siblings in the enclosing rule
            // until another Rule is parsed.
            std::unique_ptr<QRNRuleRootElement> root = ParseRule(node);
            m_currentRule = root.get();
            return root;
        }
        if (name == "AND") return RuleElementPtr(new (std::nothrow) QRNRuleElementANDOperation());
        if (name == "OR") return RuleElementPtr(new (std::nothrow) QRNRuleElementOROperation());
        if (name == "NOT") return RuleElementPtr(new (std::nothrow) QRNRuleElementNOTOperation());
        if (name == "ComponentRule") return ParseComponentRule(node);
        if (name == "ComparisonRule") return ParseComparisonRule(node);
        if (name == "VersionRule") return ParseVersionRule(node);
        if (name == "ContextLabel") return RuleElementPtr(new (std::nothrow) QRNRuleElementContextLabel());
        if (name == "SystemRule") return RuleElementPtr(new (std::nothrow) QRNRuleElementSystemRule());
        if (name == "OSRule") return RuleElementPtr(new (std::nothrow) QRNRuleElementOSRule());
        if (name == "RebootRequiredRule") return ActionElement<QRNRebootRequiredRule>(kActionReboot);
        if (name == "ContainerPowerCycleRequiredRule") {
            return ActionElement<QRNPowerCycleRequiredRule>(kActionContainerPowerCycle);
        }
        if (name == "BMCResetRequiredRule") return ActionElement<QRNBMCResetRequiredRule>(kActionBMCReset);
        return nullptr;
    }

    template <typename Action>
    RuleElementPtr ActionElement(QRNActionType action) {
        auto element = std::make_unique<Action>();
        if (m_currentRule != nullptr) m_currentRule->SetActionType(action);
        return element;
    }

    // Message comes from the "text" attribute of the first Message child; with none it is empty.
    static std::unique_ptr<QRNRuleRootElement> ParseRule(const xmlNode* node) {
        std::string message;
        for (const xmlNode* child = XmlGetFirstChildElement(node); child != nullptr; child = XmlGetNextElement(child)) {
            if (XmlGetNodeName(child) == "Message") {
                message = XmlGetAttribute(child, "text");
                break;
            }
        }
        return std::unique_ptr<QRNRuleRootElement>(new (std::nothrow) QRNRuleRootElement(
            ParseIndex(XmlGetAttribute(node, "index")), std::move(message), XmlGetAttribute(node, "name")));
    }

    RuleElementPtr ParseComparisonRule(const xmlNode* node) const {
        std::unique_ptr<QRNRuleElementComparisonRule> element(new (std::nothrow) QRNRuleElementComparisonRule());
        if (!element) return nullptr;
        // Missing attributes arrive empty, which makes Evaluate false rather than rejecting the
        // element.
        element->SetAttributes(XmlGetAttribute(node, "attributeName"), XmlGetAttribute(node, "format"),
                               XmlGetAttribute(node, "operator"), XmlGetAttribute(node, "formatPartForComparison"));
        return WithDevices(std::move(element), m_devices);
    }

    RuleElementPtr ParseVersionRule(const xmlNode* node) const {
        DeviceComponentDetails details;
        details.version = XmlGetAttribute(node, "version");
        // A VersionRule without a version is dropped.
        if (details.version.empty()) return nullptr;
        return WithDetailsAndDevices(
            std::unique_ptr<QRNRuleElementVersionRule>(new (std::nothrow) QRNRuleElementVersionRule()), details,
            m_devices);
    }

    RuleElementPtr ParseComponentRule(const xmlNode* node) const {
        DeviceComponentDetails details;
        details.version = XmlGetAttribute(node, "version");
        for (const xmlNode* child = XmlGetFirstChildElement(node); child != nullptr; child = XmlGetNextElement(child)) {
            const std::string name = XmlGetNodeName(child);
            if (name == "ComponentType") {
                details.componentType = XmlGetAttribute(child, "value");
            } else if (name == "Device" && !ParseDevicePCIInfo(child, details)) {
                if (!XmlGetAttribute(child, "vendorID").empty()) {
                    details.isPci = true;
                    details.pciInfo.push_back(ReadPciAttributes(child));
                } else {
                    details.componentId = XmlGetAttribute(child, "componentID");
                }
            }
        }
        return WithDetailsAndDevices(
            std::unique_ptr<QRNRuleElementComponentRule>(new (std::nothrow) QRNRuleElementComponentRule()), details,
            m_devices);
    }

    const DeviceList& m_devices;
    QRNRuleRootElement* m_currentRule = nullptr;
    // Owns displaced elements until the builder is destroyed at the end of ParseActivationRules.
    std::vector<RuleElementPtr> m_unkept;
};

}  // namespace

void AddRuleRoot(RuleRootList& list, std::unique_ptr<QRNRuleRootElement> root) {
    // upper_bound keeps equal indices in insertion order. Example: indices [1,3,3,5] and a new 3
    // go in at position 3. The list must already be sorted.
    auto position = std::upper_bound(
        list.begin(), list.end(), root->GetIndex(),
        [](std::int32_t index, const std::unique_ptr<QRNRuleRootElement>& other) { return index < other->GetIndex(); });
    list.insert(position, std::move(root));
}

std::unique_ptr<RuleRootList> ParseActivationRules(std::string_view text, const DeviceList& devices) {
    XmlDocument document = XmlParseText(text);
    const xmlNode* root = XmlGetRoot(document);
    // A root of any other name, or a document that did not parse, gives null.
    if (XmlGetNodeName(root) != "ActivationRules") return nullptr;
    std::unique_ptr<RuleRootList> list(new (std::nothrow) RuleRootList());
    if (!list) return nullptr;
    RuleTreeBuilder builder(devices);
    // Only direct Rule children become roots; other children are ignored.
    for (const xmlNode* child = XmlGetFirstChildElement(root); child != nullptr; child = XmlGetNextElement(child)) {
        if (XmlGetNodeName(child) != "Rule") continue;
        if (std::unique_ptr<QRNRuleRootElement> rule = builder.BuildRule(child)) AddRuleRoot(*list, std::move(rule));
    }
    // A list with no rules is reported as failure, which Init turns into a parse error.
    if (list->empty()) return nullptr;
    return list;
}
