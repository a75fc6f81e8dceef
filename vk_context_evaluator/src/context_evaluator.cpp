#include "vk_context_evaluator/context_evaluator.h"

#include <utility>

#include "vk_context_evaluator/document_input.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// The file's bytes are dropped as soon as they are decoded: a large description is held
// once as bytes or once as text, never both while it is parsed.
ReadResult<std::string> decode_package_bytes(std::string bytes) {
    ReadResult<std::string> text = decode_utf16_document(bytes);
    std::string().swap(bytes);
    if (!text) VK_LOG(DebugLog, "package.xml is not UTF-16 text: {}", text.error().description);
    return text;
}

}  // namespace

ReadResult<PackageXml> read_package_xml_file(const std::string& path) {
    ReadResult<std::string> bytes = read_file_bytes(path);
    if (!bytes) return bytes.error();
    ReadResult<std::string> text = decode_package_bytes(std::move(bytes).value());
    if (!text) return text.error();
    return read_package_xml_text(std::move(text).value());
}

ReadResult<PackageXml> read_package_xml_utf16(std::string_view bytes) {
    ReadResult<std::string> text = decode_package_bytes(std::string(bytes));
    if (!text) return text.error();
    return read_package_xml_text(std::move(text).value());
}

ReadResult<PackageXml> read_package_xml_text(std::string_view text) { return read_package_xml_text(std::string(text)); }

ReadResult<PackageXml> read_package_xml_text(std::string&& text) {
    std::string owned = std::move(text);
    VK_LOG(DebugLog, " update_brand_details start");
    get_brand_details(owned);
    VK_LOG(DebugLog, " update_brand_details end");
    return parse_package_xml_events(owned);
}

}  // namespace vk
