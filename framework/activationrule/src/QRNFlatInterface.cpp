// The plain C entries through which the front end evaluates the activation rules.
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "QRNXmlWrappers.h"

#include "activationrule/QRNActivationRuleEngine.h"
#include "activationrule/activation_rule_flat.h"
#include "sp_library/sp_string.h"
#include "sp_library/sp_xml_object.h"
#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_common_utility/files/bounded_read.h"

namespace {

constexpr char kPackageFile[] = "package.xml";
constexpr char kValidationFile[] = "validation.xml";
constexpr char kActivationRulesTag[] = "ActivationRules";
constexpr char kActivationRuleLogFile[] = "activationre.log";
constexpr char kMessageEnd[] = "\n\n";

constexpr std::uint32_t kBMCResetBit = 1;
constexpr std::uint32_t kPowerCycleBit = 2;
constexpr std::uint32_t kRebootBit = 4;

// Message of the last rule that held; owned here, released by free_activation_rule_message.
char* g_pActivationRuleMessage = nullptr;

void StoreMessage(const std::string& message) {
    char* copy = strdup(message.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    std::free(g_pActivationRuleMessage);
    g_pActivationRuleMessage = copy;
}

// "activationre.log" is open for the life of one evaluation.
class ActivationRuleLog {
public:
    ActivationRuleLog() { CBaseLogger::GetInstance().Open(kActivationRuleLogFile); }
    ~ActivationRuleLog() { CBaseLogger::GetInstance().Close(); }
    ActivationRuleLog(const ActivationRuleLog&) = delete;
    ActivationRuleLog& operator=(const ActivationRuleLog&) = delete;
};

std::uint32_t EvaluateRules(const std::string& ruleXml, const std::string& validationXml) {
    std::unique_ptr<IQRNActivationRuleEngine> engine;
    if (CreateActivationRuleEngine(ruleXml, validationXml, engine) != QRN_ACTIVATION_RULE_SUCCESS) return 0;
    std::unique_ptr<IQRNActivationRuleResult> result;
    if (!engine->Evaluate(result) || !result) return 0;
    std::string message = result->GetMessage();
    if (!message.empty()) {
        StoreMessage(message + kMessageEnd);
        VK_BASE_LOG(message);
    }
    return (result->IsBMCResetRequired() ? kBMCResetBit : 0) | (result->IsPowerCycleRequired() ? kPowerCycleBit : 0) |
           (result->IsRebootRequired() ? kRebootBit : 0);
}

// The text as UTF-8, so that libxml2 reads messages and names of any language correctly.
std::string ToUtf8(const SPUString& text) { return SPString(text.c_str()); }

// The document whole; nothing when it is larger than the document limit, which is then
// written to the activation-rule log.
std::optional<std::string> ReadWholeFile(const char* path) {
    std::string bytes;
    int errorNumber = 0;
    switch (vk::read_file_bounded(path, bytes, errorNumber)) {
        case vk::BoundedRead::Ok: return bytes;
        case vk::BoundedRead::TooLarge: {
            ActivationRuleLog log;
            VK_BASE_LOG(vk::document_too_large_text(path));
            return std::nullopt;
        }
        case vk::BoundedRead::OpenFailed:
        case vk::BoundedRead::NotRegular: break;
        case vk::BoundedRead::Interrupted:
        case vk::BoundedRead::ReadFailed: throw std::runtime_error(std::string(path) + " cannot be read");
    }
    throw std::runtime_error(std::string(path) + " cannot be opened");
}

// package.xml as the front end reads it: UTF-16, big-endian after a leading FE FF, else
// little-endian (with or without the mark FF FE). A document whose second byte is not zero
// cannot start with an ASCII character in UTF-16 little-endian; it is read as UTF-8.
XmlDocument ParsePackage(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return XmlParseBytes(bytes.substr(2), "UTF-16BE");
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return XmlParseBytes(bytes.substr(2), "UTF-16LE");
    if (bytes.size() >= 2 && byte(1) == 0) return XmlParseBytes(bytes, "UTF-16LE");
    return XmlParseText(bytes);
}

// The ActivationRules element where the front end's reader finds it: a child element of the
// document's root, the first of that name.
xmlNode* FindActivationRules(const XmlDocument& document) {
    for (xmlNode* node = XmlGetFirstChildElement(XmlGetRoot(document)); node != nullptr;
         node = XmlGetNextElement(node)) {
        if (XmlGetNodeName(node) == kActivationRulesTag) return node;
    }
    return nullptr;
}

std::uint32_t ReadAndEvaluateRules() {
    const std::optional<std::string> packageBytes = ReadWholeFile(kPackageFile);
    if (!packageBytes) return 0;
    const XmlDocument package = ParsePackage(*packageBytes);
    const xmlNode* rules = FindActivationRules(package);
    if (rules == nullptr) return 0;
    const std::string ruleXml = XmlGetNodeMarkup(package, rules);
    // The SP classes throw SPException for a missing or unreadable document.
    SPXMLObject validation;
    validation.LoadFromFile(SPString(kValidationFile));
    const std::string validationXml = ToUtf8(validation.GetXML());
    ActivationRuleLog log;
    try {
        return EvaluateRules(ruleXml, validationXml);
    } catch (...) {
        VK_BASE_LOG("get_activation_rule_details() failed");
        return 0;
    }
}

}  // namespace

extern "C" uint32_t get_activation_rule_details(void) {
    try {
        return ReadAndEvaluateRules();
    } catch (...) {
        // Written only while another component keeps the base logger open.
        try {
            VK_BASE_LOG("get_activation_rule_details() failed");
        } catch (...) {}
        return 0;
    }
}

extern "C" char* get_activation_rule_message(void) { return g_pActivationRuleMessage; }

extern "C" void free_activation_rule_message(char* /*message*/) {
    std::free(g_pActivationRuleMessage);
    g_pActivationRuleMessage = nullptr;
}
