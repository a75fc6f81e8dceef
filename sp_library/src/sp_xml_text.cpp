// SPXMLObject: escaping, element building and the nesting-aware element walk.
#include <optional>
#include <stdexcept>

#include "sp_library/sp_xml_object.h"

namespace {

// Pairs each of the five predefined entities with its character. Unescape walks this table in
// order, so "&amp;" is replaced before the others; "&amp;lt;" first becomes "&lt;" and then "<".
struct Entity {
    const wchar_t* text;
    wchar_t character;
};
constexpr Entity kEntities[] = {
    {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};

// Each search resumes after the inserted replacement, so the character inside the replacement is
// not met again. Escape relies on this by running these passes after its '&' pass, so the '&' of
// "&lt;" is never escaped twice.
void replace_character(std::wstring& text, wchar_t character, const std::wstring& replacement) {
    for (std::size_t at = text.find(character); at != std::wstring::npos;
         at = text.find(character, at + replacement.size())) {
        text.replace(at, 1, replacement);
    }
}

struct Tag {
    std::size_t close;  // position of the tag's ">"
    std::wstring name;
    bool end_tag;
    bool self_closing;
};

// The next tag at or after `from`, skipping "<!" (comments, declarations, character data).
std::optional<Tag> find_next_tag(const std::wstring& text, std::size_t from) {
    std::size_t open = text.find(L'<', from);
    // A "<!" tag is skipped by moving to the next '<', not past its closing '>'. Any '<' inside a
    // comment or character data is therefore read as the next tag.
    while (open != std::wstring::npos && open + 1 < text.size() && text[open + 1] == L'!') {
        open = text.find(L'<', open + 1);
    }
    if (open == std::wstring::npos) return std::nullopt;
    const std::size_t close = text.find(L'>', open);
    if (close == std::wstring::npos) return std::nullopt;
    const bool end_tag = open + 1 < text.size() && text[open + 1] == L'/';
    const std::size_t name_start = open + (end_tag ? 2 : 1);
    std::size_t name_end = text.find_first_of(L" />", name_start);
    // When no separator appears before the '>' (for example "<A>"), the name is cut at the '>'.
    if (name_end == std::wstring::npos || name_end > close) name_end = close;
    // close is after open, so close - 1 lies inside the text. For "<A/>" it is '/'.
    const bool self_closing = !end_tag && text[close - 1] == L'/';
    return Tag{close, text.substr(name_start, name_end - name_start), end_tag, self_closing};
}

// The ">" of the end of the element whose start tag is the first tag at or after `from`.
std::optional<std::size_t> find_matching_end_tag(const std::wstring& text, std::size_t from) {
    const std::optional<Tag> first = find_next_tag(text, from);
    if (!first) return std::nullopt;
    // A self-closing element is whole; it neither opens nor closes a level.
    if (first->self_closing) return first->close;
    // depth counts start tags that opened after the first one and are still open. An end tag with
    // the first tag's name at depth 0 closes the element; every other end tag lowers depth.
    // Example for "<A><A>in</A></A>": the inner "<A>" makes depth 1, its "</A>" brings it back to
    // 0, and the outer "</A>" is returned. If the tags run out first, the result is empty.
    long depth = 0;
    for (std::optional<Tag> tag = find_next_tag(text, first->close + 1); tag;
         tag = find_next_tag(text, tag->close + 1)) {
        if (!tag->end_tag) {
            if (!tag->self_closing) ++depth;
        } else if (tag->name == first->name && depth == 0) {
            return tag->close;
        } else {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

// First turns every '&' that does not already begin one of the five entities into "&amp;". The
// scan then steps past the entity or the inserted text, so no '&' is examined twice and existing
// entities pass through unchanged. The other four characters are replaced afterwards. Example: "a
// & b &lt;" becomes "a &amp; b &lt;".
SPUString SPXMLObject::Escape(const SPUString& text) {
    std::wstring result = text;
    for (std::size_t at = result.find(L'&'); at != std::wstring::npos;) {
        std::size_t skip = 0;
        for (const Entity& entity : kEntities) {
            if (result.compare(at, std::wcslen(entity.text), entity.text) == 0) skip = std::wcslen(entity.text);
        }
        if (skip == 0) {
            result.replace(at, 1, L"&amp;");
            skip = 5;
        }
        at = result.find(L'&', at + skip);
    }
    replace_character(result, L'<', L"&lt;");
    replace_character(result, L'>', L"&gt;");
    replace_character(result, L'"', L"&quot;");
    replace_character(result, L'\'', L"&apos;");
    return SPUString(result);
}

SPUString SPXMLObject::Unescape(const SPUString& text) {
    std::wstring result = text;
    for (const Entity& entity : kEntities) {
        const std::size_t length = std::wcslen(entity.text);
        // Only "&amp;" can form a new occurrence where it was replaced ("&amp;amp;").
        const std::size_t resume = entity.character == L'&' ? 0 : 1;
        // The other entities resume one character past the inserted character. Their replacement
        // cannot form a new match there.
        for (std::size_t at = result.find(entity.text); at != std::wstring::npos;
             at = result.find(entity.text, at + resume)) {
            result.replace(at, length, 1, entity.character);
        }
    }
    return SPUString(result);
}

// Joins "<name", each attribute's GetText, ">", content and the end tag. Attribute text is used
// exactly as GetText returns it, and content is inserted without escaping.
SPUString SPXMLObject::MakeElement(const SPUString& name, const std::vector<SPAttributePair>& attributes,
                                   const SPUString& content) {
    std::wstring element = L"<" + name;
    for (const SPAttributePair& attribute : attributes) element += attribute.GetText();
    element += L">" + content + L"</" + name + L">";
    return SPUString(element);
}

// Returns only the elements named tag, each with addition placed before its end tag, concatenated
// with nothing between them; all other text is dropped. A self-closing element is rewritten as
// start tag, addition and end tag, so "<A/>" with "+" becomes "<A>+</A>". GetNodes ends each
// element at the first end tag, so addition goes before that one.
SPUString SPXMLObject::AppendToElements(const SPUString& text, const SPUString& tag, const SPUString& addition) {
    SPXMLObject document;
    document.SetXML(text);
    const std::wstring end_tag = L"</" + tag + L">";
    std::wstring result;
    for (const SPUString& node : document.GetNodes(tag)) {
        std::wstring element = node;
        if (element.ends_with(L"/>")) {
            element.replace(element.size() - 2, 2, L">" + addition + SPUString(end_tag));
        } else {
            const std::size_t at = element.find(end_tag);
            if (at == std::wstring::npos) throw std::out_of_range("SPXMLObject::AppendToElements: element without end");
            element.insert(at, addition);
        }
        result += element;
    }
    return SPUString(result);
}

// Skips the first tag of the text, normally the root's start tag. It then repeatedly takes the
// stretch from the current position to the end of the next whole element, keeping stretches whose
// first non-'?' tag is named tag. Each stretch starts where the previous one ended, so whitespace
// or a comment before an element becomes part of it. The walk ends when no further element closes,
// as at the root's end tag.
std::vector<SPUString> SPXMLObject::GetTopLevelElements(const SPUString& text, const SPUString& tag) {
    std::vector<SPUString> elements;
    const std::optional<Tag> first = find_next_tag(text, 0);
    if (!first) return elements;
    std::size_t from = first->close + 1;
    for (std::optional<std::size_t> end = find_matching_end_tag(text, from); end;
         end = find_matching_end_tag(text, from)) {
        SPUString element(text.substr(from, *end - from + 1));
        if (static_cast<const std::wstring&>(GetTagName(element)) == static_cast<const std::wstring&>(tag)) {
            elements.push_back(element);
        }
        from = *end + 1;
    }
    return elements;
}
