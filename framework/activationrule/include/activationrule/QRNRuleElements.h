// The elements of an activation rule's tree: the rule root, logical operators and leaves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activationrule/DeviceComponentDetails.h"

// What a rule requires once it holds; set on the rule root by the parser.
enum QRNActionType : std::int32_t {
    kActionNone = 0,
    kActionContainerPowerCycle = 1,
    kActionReboot = 2,
    kActionBMCReset = 3,
};

class IQRNRuleElement {
public:
    virtual ~IQRNRuleElement() = default;
    virtual bool Evaluate() const = 0;
    // Offers a child element. Returns whatever this element does not keep: the offered element
    // when it takes no children, the child it replaced, or null.
    virtual std::unique_ptr<IQRNRuleElement> AddChild(std::unique_ptr<IQRNRuleElement> child) = 0;
    // A description of the element (and of its subtree) for the log.
    virtual std::string GetDetails() const = 0;
};

using RuleElementPtr = std::unique_ptr<IQRNRuleElement>;

class QRNRuleRootElement final : public IQRNRuleElement {
public:
    QRNRuleRootElement(std::int32_t index, std::string message, std::string name);
    bool Evaluate() const override;
    RuleElementPtr AddChild(RuleElementPtr child) override;
    std::string GetDetails() const override;

    std::int32_t GetIndex() const { return m_index; }
    std::int32_t GetActionType() const { return m_actionType; }
    void SetActionType(std::int32_t actionType) { m_actionType = actionType; }
    const std::string& GetRuleMessage() const { return m_message; }
    const std::string& GetName() const { return m_name; }

private:
    std::int32_t m_index;
    std::int32_t m_actionType = kActionNone;
    std::string m_message;
    std::string m_name;
    RuleElementPtr m_child;
};

// AND and OR: any number of children, evaluated in order.
class QRNRuleListOperation : public IQRNRuleElement {
public:
    RuleElementPtr AddChild(RuleElementPtr child) override;
    std::string GetDetails() const override;

protected:
    explicit QRNRuleListOperation(const char* name) : m_name(name) {}
    std::vector<RuleElementPtr> m_children;

private:
    const char* m_name;
};

class QRNRuleElementANDOperation final : public QRNRuleListOperation {
public:
    QRNRuleElementANDOperation() : QRNRuleListOperation("AND") {}
    // True when every child holds (also without children).
    bool Evaluate() const override;
};

class QRNRuleElementOROperation final : public QRNRuleListOperation {
public:
    QRNRuleElementOROperation() : QRNRuleListOperation("OR") {}
    // True when some child holds (never without children).
    bool Evaluate() const override;
};

class QRNRuleElementNOTOperation final : public IQRNRuleElement {
public:
    bool Evaluate() const override;
    RuleElementPtr AddChild(RuleElementPtr child) override;
    std::string GetDetails() const override;

private:
    RuleElementPtr m_child;
};

// Leaves keep no children: an offered element is handed back.
class QRNRuleLeafElement : public IQRNRuleElement {
public:
    RuleElementPtr AddChild(RuleElementPtr child) override { return child; }
};

// Leaves that test devices keep their own copies of the device list.
class QRNRuleDeviceLeafElement : public QRNRuleLeafElement {
public:
    // Copies every device; false when the copies cannot be allocated.
    bool SetDevices(const DeviceList& devices);
    const DeviceList& GetDevices() const { return m_devices; }

protected:
    DeviceList m_devices;
};

class QRNRuleElementComparisonRule final : public QRNRuleDeviceLeafElement {
public:
    bool Evaluate() const override;
    std::string GetDetails() const override;

    bool SetAttributes(const std::string& attributeName, const std::string& format, const std::string& operation,
                       const std::string& formatPartForComparison);

    // The non-empty pieces of `text` between characters of `delimiters`.
    static std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters);
    // Position of the first piece of `format` equal to `part`; -1 when there is none.
    static std::int32_t FindTokenIndex(const std::string& format, const std::string& part,
                                       const std::string& delimiters);
    // Compares the pieces at `position` of both versions as texts with `operation`.
    static bool CompareVersionPart(const std::string& packaged, const std::string& installed, std::int32_t position,
                                   const std::string& delimiters, const std::string& operation);
    bool EvaluateVendorVersion() const;

private:
    std::string m_attributeName;
    std::string m_format;
    std::string m_operator;
    std::string m_formatPartForComparison;
};

// Leaves that compare the devices against a described component.
class QRNRuleDetailsLeafElement : public QRNRuleDeviceLeafElement {
public:
    // Keeps a copy of `details`; false when the copy cannot be allocated.
    bool SetDetails(const DeviceComponentDetails& details);
    const std::optional<DeviceComponentDetails>& GetRuleDetails() const { return m_details; }

protected:
    std::optional<DeviceComponentDetails> m_details;
};

class QRNRuleElementVersionRule final : public QRNRuleDetailsLeafElement {
public:
    bool Evaluate() const override;
    std::string GetDetails() const override;
};

class QRNRuleElementComponentRule final : public QRNRuleDetailsLeafElement {
public:
    bool Evaluate() const override;
    std::string GetDetails() const override;

    bool MatchDevice(const DeviceComponentDetails& device) const;
    // Equal after left-filling with "0" to four characters and lower-casing.
    static bool MatchIdentifier(const std::string& a, const std::string& b);
};

// Leaves whose result is fixed: conditions that are not evaluated in this product never hold;
// action elements always hold (the parser records their action on the rule root).
class QRNConstantRuleElement : public QRNRuleLeafElement {
public:
    bool Evaluate() const override { return m_holds; }
    std::string GetDetails() const override { return m_details; }

protected:
    QRNConstantRuleElement(bool holds, const char* details) : m_holds(holds), m_details(details) {}

private:
    bool m_holds;
    const char* m_details;
};

struct QRNRuleElementContextLabel final : QRNConstantRuleElement {
    QRNRuleElementContextLabel();
};
struct QRNRuleElementSystemRule final : QRNConstantRuleElement {
    QRNRuleElementSystemRule();
};
struct QRNRuleElementOSRule final : QRNConstantRuleElement {
    QRNRuleElementOSRule();
};
struct QRNRebootRequiredRule final : QRNConstantRuleElement {
    QRNRebootRequiredRule();
};
struct QRNPowerCycleRequiredRule final : QRNConstantRuleElement {
    QRNPowerCycleRequiredRule();
};
struct QRNBMCResetRequiredRule final : QRNConstantRuleElement {
    QRNBMCResetRequiredRule();
};
