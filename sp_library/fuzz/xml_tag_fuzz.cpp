// Fuzzes SPXMLObject's textual tag search: the first line is the tag name, the rest the
// document. Every search must end and stay within the text; what it finds must hold the tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "rvk_utility/unicode.h"
#include "sp_library/sp_xml_object.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Strict UTF-8 decoding is used when the bytes allow it. Otherwise each byte becomes one wide
// character, so every input yields some text.
std::wstring widen(const std::string& bytes) {
    if (auto wide = rvk::utf8_to_wide(bytes)) return *wide;
    return std::wstring(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = bytes.find('\n');
    // Without a newline the tag is empty and the whole input is the document.
    const std::wstring tag = widen(bytes.substr(0, newline == std::string::npos ? 0 : newline));
    const std::wstring text = widen(newline == std::string::npos ? bytes : bytes.substr(newline + 1));

    SPXMLObject document;
    document.SetXML(text);
    const std::wstring start = L"<" + tag;
    const std::vector<SPUString> nodes = document.GetNodes(tag);
    // No search can find more nodes than the text has characters. A larger count would mean the
    // search failed to advance.
    check(nodes.size() <= text.size());
    for (const SPUString& node : nodes) {
        check(node.starts_with(start));
        check(text.find(node) != std::wstring::npos);
    }
    const SPUString first = document.GetNode(tag);
    check(first.empty() == nodes.empty());
    if (!first.empty()) check(first == nodes.front());
    const SPUString value = document.GetNodeValue(tag);
    check(value.size() <= first.size());
    // These calls run only to surface crashes, hangs and out-of-range reads; their results are not
    // checked.
    document.GetCDataValue(tag);
    document.GetRootName();
    document.GetAttributeValues(tag, L"id");
    document.GetAttributeValuesWhere(tag, L"a", L"b", L"c");
    const std::vector<SPUString> top = SPXMLObject::GetTopLevelElements(text, tag);
    check(top.size() <= text.size());
    // std::out_of_range from AppendToElements is tolerated. Any other exception escapes and is
    // reported.
    try {
        SPXMLObject::AppendToElements(text, tag, L"+");
    } catch (const std::out_of_range&) {}
    const SPUString escaped = SPXMLObject::Escape(text);
    // Escaping must round-trip through Unescape unless the text already held '&', because Unescape
    // also decodes entity references that were already in the text.
    check(SPXMLObject::Unescape(escaped) == SPXMLObject::Unescape(text) || text.find(L'&') != std::wstring::npos);
    check(escaped.find_first_of(L"<>\"'") == std::wstring::npos);
    return 0;
}
