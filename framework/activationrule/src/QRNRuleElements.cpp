// Rule root, logical operators and the leaves that do not look at devices.
#include "activationrule/QRNRuleElements.h"

#include <algorithm>
#include <utility>

QRNRuleRootElement::QRNRuleRootElement(std::int32_t index, std::string message, std::string name)
    : m_index(index), m_message(std::move(message)), m_name(std::move(name)) {}

// A root without a child never holds.
bool QRNRuleRootElement::Evaluate() const { return m_child != nullptr && m_child->Evaluate(); }

// Replaces the current child and hands back the old one, so a Rule keeps only the last element
// added to it directly.
RuleElementPtr QRNRuleRootElement::AddChild(RuleElementPtr child) { return std::exchange(m_child, std::move(child)); }

std::string QRNRuleRootElement::GetDetails() const {
    return "QRNRuleRootElement with details Index: " + std::to_string(m_index) + ", Name: " + m_name +
           ", Message: " + m_message + "\n----------Root Rule Start--------" +
           (m_child ? m_child->GetDetails() : std::string()) + "\n----------Root Rule End--------";
}

RuleElementPtr QRNRuleListOperation::AddChild(RuleElementPtr child) {
    // Lists keep every child; returning null means nothing was displaced.
    m_children.push_back(std::move(child));
    return nullptr;
}

std::string QRNRuleListOperation::GetDetails() const {
    std::string text = std::string("\n----------") + m_name + " Operator Start--------";
    for (const RuleElementPtr& child : m_children) {
        text += child->GetDetails();
    }
    return text + "\n----------" + m_name + " Operator End--------";
}

bool QRNRuleElementANDOperation::Evaluate() const {
    // Stops at the first false child; an AND with no children holds.
    return std::all_of(m_children.begin(), m_children.end(), [](const RuleElementPtr& c) { return c->Evaluate(); });
}

bool QRNRuleElementOROperation::Evaluate() const {
    // Stops at the first true child; an OR with no children is false.
    return std::any_of(m_children.begin(), m_children.end(), [](const RuleElementPtr& c) { return c->Evaluate(); });
}

// A NOT without a child is false, not true.
bool QRNRuleElementNOTOperation::Evaluate() const { return m_child != nullptr && !m_child->Evaluate(); }

RuleElementPtr QRNRuleElementNOTOperation::AddChild(RuleElementPtr child) {
    // Like the root, keeps only the last child it was given.
    return std::exchange(m_child, std::move(child));
}

std::string QRNRuleElementNOTOperation::GetDetails() const {
    if (!m_child) return " - ";
    return "\n----------NOT Operator Start--------" + m_child->GetDetails() + "\n----------NOT Operator End--------";
}

// These three constants never hold, so a rule depending on them through AND fails.
QRNRuleElementContextLabel::QRNRuleElementContextLabel()
    : QRNConstantRuleElement(false, "\nQRNRuleElementContextLabel -- To be implemented -- returning as false.") {}

QRNRuleElementSystemRule::QRNRuleElementSystemRule()
    : QRNConstantRuleElement(false, "\nQRNRuleElementSystemRule -- To be implemented -- returning as false.") {}

QRNRuleElementOSRule::QRNRuleElementOSRule()
    : QRNConstantRuleElement(false, "\nQRNRuleElementOSRule -- To be implemented -- returning as false.") {}

// The action elements always hold; their effect on the result comes from the action type the
// parser sets on the enclosing root.
QRNRebootRequiredRule::QRNRebootRequiredRule()
    : QRNConstantRuleElement(true, "\nQRNRuleElementRebootRequiredRule with reboot flag as True.") {}

QRNPowerCycleRequiredRule::QRNPowerCycleRequiredRule()
    : QRNConstantRuleElement(true,
                             "\nQRNContainerPowerCycleRequiredRuleElement with container power cycle flag as True.") {}

QRNBMCResetRequiredRule::QRNBMCResetRequiredRule()
    : QRNConstantRuleElement(true, "\nQRNBMCResetRequiredRule with BMCReset flag as True.") {}
