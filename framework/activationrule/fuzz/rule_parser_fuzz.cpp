// Fuzzes the rule document parser with the input as the ActivationRules text, and the
// validation-document reader with the input as validation.xml.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "activationrule/QRNActivationRuleEngine.h"
#include "activationrule/QRNRuleParser.h"
#include "rule_test_support.h"

namespace {

// Reads the built-in validation document once and keeps a copy of its devices. Every input is then
// parsed against the same list, and the copy remains after the temporary engine is gone.
const DeviceList& FuzzDevices() {
    static const DeviceList devices = [] {
        QRNImplActivationRuleEngine engine;
        engine.Initialize(rule_test::kValidationXml);
        return *engine.GetInputDataSet();
    }();
    return devices;
}

void Exercise(const RuleRootList& list) {
    std::unique_ptr<IQRNActivationRuleResult> result;
    // Evaluate can hold and still leave result null, so result is checked before use.
    if (EvaluateRuleRoots(&list, result) && result) {
        (void)result->GetMessage();
    }
    (void)GetRuleRootDetails(list);
}

}  // namespace

// Each input is tried three ways: as rules over the fixed devices, and as rules in a full engine,
// which is evaluated only when creation returns 0. It is also read as validation.xml, whose device
// texts are built only when at least one device was read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DeviceList& devices = FuzzDevices();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (std::unique_ptr<RuleRootList> list = ParseActivationRules(text, devices)) Exercise(*list);
    std::unique_ptr<IQRNActivationRuleEngine> engine;
    if (CreateActivationRuleEngine(text, rule_test::kValidationXml, engine) == 0) {
        std::unique_ptr<IQRNActivationRuleResult> result;
        engine->Evaluate(result);
    }
    QRNImplActivationRuleEngine reader;
    if (reader.Initialize(text)) (void)GetDeviceListDetails(*reader.GetInputDataSet());
    return 0;
}
