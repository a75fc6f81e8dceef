// Factory of the activation-rule engine.
#include <new>

#include "activationrule/QRNActivationRuleEngine.h"
#include "vk_VKBaseUtils/BaseLogger.h"

std::int32_t CreateActivationRuleEngine(std::string_view ruleXml, std::string_view validationXml,
                                        std::unique_ptr<IQRNActivationRuleEngine>& engine) {
    // Cleared first, so the caller holds no engine after any failure.
    engine.reset();
    std::unique_ptr<QRNImplActivationRuleEngine> created(new (std::nothrow) QRNImplActivationRuleEngine());
    if (!created) {
        VK_BASE_LOG("No memory: Error occurred during initialize activation rule engine.");
        return QRN_ACTIVATION_RULE_OUT_OF_MEMORY;
    }
    // Init's own error code is passed through unchanged, so callers see which step failed.
    std::int32_t status = created->Init(ruleXml, validationXml);
    if (status != QRN_ACTIVATION_RULE_SUCCESS) {
        VK_BASE_LOG("Error occurred during initialize activation rule engine.");
        return status;
    }
    // Ownership passes to the caller only once Init has succeeded.
    engine = std::move(created);
    return QRN_ACTIVATION_RULE_SUCCESS;
}
