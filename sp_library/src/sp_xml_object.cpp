// SPXMLObject: the document and the textual element search.
#include "sp_library/sp_xml_object.h"

#include "sp_library/sp_module_file.h"
#include "sp_text.h"

namespace {

// Reads only the second-to-last character, so it needs the whole start tag including its closing
// '>'. For "<A/>" that character is '/', and for "<A>" it is 'A'.
bool is_self_closing(const std::wstring& start_tag) {
    return start_tag.size() >= 2 && start_tag[start_tag.size() - 2] == L'/';
}

std::wstring end_tag_of(const std::wstring& name) { return L"</" + name + L">"; }

}  // namespace

SPXMLObject::~SPXMLObject() = default;

void SPXMLObject::SetXML(const std::wstring& text) { m_xml = SPUString(text); }
void SPXMLObject::SetXML(const std::string& text) { m_xml = SPUString(text); }

void SPXMLObject::LoadFromFile(const SPString& path) { m_xml = SPModuleFile(path).GetText(); }

SPUString SPXMLObject::GetRootName() const { return GetTagName(m_xml); }

// Returns the name of the first tag whose name does not start with '?', so "<?xml ...?>"
// declarations are passed over. The name runs from just after '<' to the first space, '/' or '>'
// (or the end of the text) and is then trimmed. A tab or newline therefore stays inside the name,
// and "<!-- c -->" yields "!--". Returns empty when every tag is a '?' tag or there is no '<'.
SPUString SPXMLObject::GetTagName(const std::wstring& text) {
    std::size_t open = text.find(L'<');
    while (open != std::wstring::npos) {
        const std::size_t name_start = open + 1;
        std::size_t name_end = text.find_first_of(L" />", name_start);
        if (name_end == std::wstring::npos) name_end = text.size();
        const std::wstring name = sp::detail::trim_spaces(text.substr(name_start, name_end - name_start));
        if (!name.starts_with(L'?')) return SPUString(name);
        open = text.find(L'<', name_start);
    }
    return SPUString();
}

// A match on "<name" counts only when the whole candidate tag has exactly this name. A search for
// "Rule" therefore passes over "<Rules>" and "<RuleX ...>" and resumes after that tag's '>'. When
// no '>' follows, the candidate runs to the text end and the search stops after checking it. On no
// match it returns a default StartTag, and callers compare its position with npos.
SPXMLObject::StartTag SPXMLObject::FindStartTag(const std::wstring& text, const std::wstring& name, std::size_t start) {
    const std::wstring needle = L"<" + name;
    std::size_t at = text.find(needle, start);
    while (at != std::wstring::npos) {
        const std::size_t close = text.find(L'>', at);
        std::wstring candidate = text.substr(at, close == std::wstring::npos ? std::wstring::npos : close - at + 1);
        if (static_cast<const std::wstring&>(GetTagName(candidate)) == name) return StartTag{at, std::move(candidate)};
        if (close == std::wstring::npos) break;
        at = text.find(needle, close + 1);
    }
    return StartTag{};
}

// Finds the first element named name at or after start and returns it either whole or as its
// content only. A self-closing element has no content, so only the with_tags form returns it.
// Otherwise the element ends at the first end tag after its start tag, without counting depth: in
// "<A><A>in</A></A>" the result is "<A><A>in</A>". A missing end tag gives an empty result.
SPUString SPXMLObject::GetElement(const std::wstring& text, const std::wstring& name, std::size_t start,
                                  bool with_tags) {
    const StartTag tag = FindStartTag(text, name, start);
    if (tag.position == std::wstring::npos) return SPUString();
    if (is_self_closing(tag.text)) return with_tags ? SPUString(tag.text) : SPUString();
    const std::wstring end_tag = end_tag_of(name);
    // The end tag is searched only after the start tag, so "</A>" inside an attribute value such
    // as <A x="</A>"> is not taken as the end.
    const std::size_t content_start = tag.position + tag.text.size();
    const std::size_t end = text.find(end_tag, content_start);
    if (end == std::wstring::npos) return SPUString();
    if (with_tags) return SPUString(text.substr(tag.position, end + end_tag.size() - tag.position));
    return SPUString(text.substr(content_start, end - content_start));
}

SPUString SPXMLObject::GetNode(const SPUString& tag) const { return GetElement(m_xml, tag, 0, true); }

SPUString SPXMLObject::GetNodeValue(const SPUString& tag) const { return GetElement(m_xml, tag, 0, false); }

// Collects whole elements in document order. After each one, from is moved past that element so
// the next GetElement call starts behind it, and the loop ends when GetElement returns empty.
std::vector<SPUString> SPXMLObject::GetNodes(const SPUString& tag) const {
    std::vector<SPUString> nodes;
    const std::wstring end_tag = end_tag_of(tag);
    std::size_t from = 0;
    for (SPUString element = GetElement(m_xml, tag, 0, true); !element.empty();
         element = GetElement(m_xml, tag, from, true)) {
        nodes.push_back(element);
        // The element just taken ends at its own end tag: searching from the start tag keeps
        // an outer end tag of a nested element from pointing back before the next element.
        const StartTag start_tag = FindStartTag(m_xml, tag, from);
        if (start_tag.position == std::wstring::npos) break;
        const bool self_closing = is_self_closing(start_tag.text);
        // For a self-closing tag, the start tag text itself is searched from its own position.
        // With "<A/>" at 8, from becomes 12.
        const std::wstring& closing = self_closing ? start_tag.text : end_tag;
        const std::size_t at =
            m_xml.find(closing, self_closing ? start_tag.position : start_tag.position + start_tag.text.size());
        if (at == std::wstring::npos) break;
        from = at + closing.size();
    }
    return nodes;
}

// Takes the element's content. If it holds "<![CDATA[" followed later by "]]>", only the trimmed
// text between them is returned and any text around the section is dropped. Otherwise the content
// comes back unchanged.
SPUString SPXMLObject::GetCDataValue(const SPUString& tag) const {
    SPUString content = GetNodeValue(tag);
    const std::wstring open = L"<![CDATA[";
    const std::size_t start = content.find(open);
    if (start == std::wstring::npos) return content;
    const std::size_t data = start + open.size();
    const std::size_t end = content.find(L"]]>", data);
    if (end == std::wstring::npos) return content;
    return SPUString(content.substr(data, end - data)).Trim();
}
