// SPXMLObject: attribute readers.
#include <cstdlib>
#include <optional>

#include "sp_library/sp_xml_object.h"
#include "sp_text.h"

namespace {

// The value of the first occurrence of the attribute name in the element text.
std::optional<std::wstring> attribute_value(const std::wstring& element, const std::wstring& attribute) {
    // The first textual occurrence of the name is taken, wherever it stands in the element text.
    const std::size_t at = element.find(attribute);
    if (at == std::wstring::npos) return std::nullopt;
    const std::size_t close = element.find(L'>', at);
    const std::size_t open_quote = element.find(L'"', at);
    const std::size_t close_quote =
        open_quote == std::wstring::npos ? std::wstring::npos : element.find(L'"', open_quote + 1);
    std::size_t end = std::wstring::npos;
    // A quoted value is used only when its closing quote comes before the first '>'; otherwise the
    // text runs to the first '/' or '>'.
    if (close_quote != std::wstring::npos && (close == std::wstring::npos || close_quote < close)) {
        end = close_quote + 1;
    } else {
        end = element.find_first_of(L"/>", at);
        if (end == std::wstring::npos) end = element.size();
    }
    // For <a x="5"> and x: the name is at 3, the quotes at 5 and 7, and end is 8, so text is
    // x="5".
    const std::wstring text = element.substr(at, end - at);
    const std::size_t equals = text.find(L'=');
    if (equals == std::wstring::npos) return std::nullopt;
    const std::size_t quote = text.find(L'"', equals);
    // Without double quotes the value is the text after "=".
    if (quote == std::wstring::npos) {
        if (equals + 1 >= text.size()) return std::nullopt;
        return text.substr(equals + 1);
    }
    // An empty quoted value such as x="" (quote 2, size 4) is reported as absent, the same as a
    // missing attribute.
    if (quote + 1 >= text.size() - 1) return std::nullopt;
    return text.substr(quote + 1, text.size() - 1 - (quote + 1));
}

// Converts to UTF-8; a character with no UTF-8 form makes the result empty.
SPString narrow(const SPUString& text) { return SPString(text.c_str()); }

}  // namespace

std::vector<SPUString> SPXMLObject::GetAttributeValues(const SPUString& tag, const SPUString& attribute) const {
    std::vector<SPUString> values;
    // Elements without the attribute add nothing, so positions in the result do not line up with
    // GetNodes.
    for (const SPUString& element : GetNodes(tag)) {
        if (const auto value = attribute_value(element, attribute)) values.emplace_back(*value);
    }
    return values;
}

SPUString SPXMLObject::GetAttribute(const SPUString& tag, const SPUString& attribute) const {
    const std::vector<SPUString> values = GetAttributeValues(tag, attribute);
    // The value comes from the first element that has the attribute, which need not be the first
    // element of that tag.
    return values.empty() ? SPUString() : values.front();
}

SPString SPXMLObject::GetAttribute(const char* tag, const char* attribute) const {
    return narrow(GetAttribute(SPUString(tag), SPUString(attribute)));
}

std::int32_t SPXMLObject::GetAttributeInt(const SPUString& tag, const SPUString& attribute) const {
    const SPString value = narrow(GetAttribute(tag, attribute));
    // strtol reads leading decimal digits: "12abc" gives 12, while "abc" and "0x1A" give 0.
    return value.empty() ? 0 : static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

double SPXMLObject::GetAttributeFloat(const SPUString& tag, const SPUString& attribute) const {
    const SPString value = narrow(GetAttribute(tag, attribute));
    // The parsed double is rounded to float precision, so "0.1" returns 0.10000000149011612.
    return value.empty() ? 0.0 : static_cast<double>(static_cast<float>(std::strtod(value.c_str(), nullptr)));
}

std::vector<SPUString> SPXMLObject::GetAttributeValuesWhere(const SPUString& tag, const SPUString& wanted,
                                                            const SPUString& key, const SPUString& key_value) const {
    std::vector<SPUString> values;
    for (const SPUString& element : GetNodes(tag)) {
        const auto found_key = attribute_value(element, key);
        // Elements lacking the key are skipped, and case is ignored for ASCII letters only.
        if (!found_key || sp::detail::compare_text(found_key->c_str(), key_value.c_str(), kSPCompareIgnoreCase) != 0) {
            continue;
        }
        if (const auto value = attribute_value(element, wanted)) values.emplace_back(*value);
    }
    return values;
}

SPUString SPXMLObject::GetAttributeWhere(const SPUString& tag, const SPUString& wanted, const SPUString& key,
                                         const SPUString& key_value) const {
    const std::vector<SPUString> values = GetAttributeValuesWhere(tag, wanted, key, key_value);
    // The first element whose key matches and that has the wanted attribute.
    return values.empty() ? SPUString() : values.front();
}

SPString SPXMLObject::GetAttributeWhere(const char* tag, const char* wanted, const char* key,
                                        const char* key_value) const {
    // Widens all four arguments from UTF-8 and narrows the result back the same way.
    return narrow(GetAttributeWhere(SPUString(tag), SPUString(wanted), SPUString(key), SPUString(key_value)));
}
