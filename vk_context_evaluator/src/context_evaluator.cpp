#include "vk_context_evaluator/context_evaluator.h"

#include "vk_context_evaluator/document_input.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {

ReadResult<PackageXml> read_package_xml_file(const std::string& path) {
    ReadResult<std::string> bytes = read_file_bytes(path);
    if (!bytes) return bytes.error();
    return read_package_xml_utf16(bytes.value());
}

ReadResult<PackageXml> read_package_xml_utf16(std::string_view bytes) {
    ReadResult<std::string> text = decode_utf16_document(bytes);
    if (!text) {
        VK_LOG(DebugLog, "package.xml is not UTF-16 text: {}", text.error().description);
        return text.error();
    }
    return read_package_xml_text(text.value());
}

ReadResult<PackageXml> read_package_xml_text(std::string_view text) {
    std::string copy(text);
    VK_LOG(DebugLog, " update_brand_details start");
    get_brand_details(copy);
    VK_LOG(DebugLog, " update_brand_details end");
    return parse_package_xml_events(copy);
}

}  // namespace vk
