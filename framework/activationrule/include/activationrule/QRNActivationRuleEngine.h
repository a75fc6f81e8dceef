// The activation-rule engine: reads validation.xml and the rules, evaluates the rules in index
// order and reports what the first holding rule requires.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/QRNRuleParser.h"

constexpr std::int32_t QRN_ACTIVATION_RULE_SUCCESS = 0;
constexpr std::int32_t QRN_ACTIVATION_RULE_XML_PARSE_FAILURE = 0xE002;
constexpr std::int32_t QRN_ACTIVATION_RULE_OUT_OF_MEMORY = 0xE005;

class IQRNActivationRuleResult {
public:
    virtual ~IQRNActivationRuleResult() = default;
    virtual std::string GetMessage() const = 0;
    virtual bool IsPowerCycleRequired() const = 0;
    virtual bool IsRebootRequired() const = 0;
    virtual bool IsBMCResetRequired() const = 0;
};

class QRNImplActivationRuleResult final : public IQRNActivationRuleResult {
public:
    QRNImplActivationRuleResult(std::string message, std::int32_t actionType);
    std::string GetMessage() const override { return m_message; }
    bool IsPowerCycleRequired() const override { return m_powerCycleRequired; }
    bool IsRebootRequired() const override { return m_rebootRequired; }
    bool IsBMCResetRequired() const override { return m_bmcResetRequired; }

private:
    bool m_rebootRequired = false;
    bool m_powerCycleRequired = false;
    bool m_bmcResetRequired = false;
    std::string m_message;
};

class IQRNActivationRuleEngine {
public:
    virtual ~IQRNActivationRuleEngine() = default;
    // True when a rule holds; `result` then carries its message and action (it stays null only
    // when no memory was left for it).
    virtual bool Evaluate(std::unique_ptr<IQRNActivationRuleResult>& result) = 0;
};

class QRNImplActivationRuleEngine final : public IQRNActivationRuleEngine {
public:
    // 0, or 0xE002 when validation.xml has no usable device or no rule could be built.
    std::int32_t Init(std::string_view ruleXml, std::string_view validationXml);
    // Reads the devices of validation.xml; true when at least one was read.
    bool Initialize(std::string_view validationXml);
    bool ParseRuleData(std::string_view ruleXml);
    bool Evaluate(std::unique_ptr<IQRNActivationRuleResult>& result) override;

    const DeviceList* GetInputDataSet() const { return m_pInputDataSet.get(); }
    const RuleRootList* GetRuleRootList() const { return m_pRuleRootList.get(); }

private:
    std::unique_ptr<RuleRootList> m_pRuleRootList;
    std::unique_ptr<DeviceList> m_pInputDataSet;
};

// 0 with a new engine in `engine`; 0xE005 or the status of Init otherwise (`engine` stays null).
std::int32_t CreateActivationRuleEngine(std::string_view ruleXml, std::string_view validationXml,
                                        std::unique_ptr<IQRNActivationRuleEngine>& engine);

// Evaluates the roots from the lowest index up; the first that holds gives the result.
bool EvaluateRuleRoots(const RuleRootList* list, std::unique_ptr<IQRNActivationRuleResult>& result);
// Every root's description followed by a newline, and one more newline.
std::string GetRuleRootDetails(const RuleRootList& list);
