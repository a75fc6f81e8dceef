// SPXMLObject: an XML document held as one wide text and searched textually by tag. A tag name
// ends only at a space, "/" or ">"; names compare exactly; an element ends at the first end
// tag of its name after its start tag (same-name nesting is not tracked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sp_library/sp_attribute_pair.h"
#include "sp_library/sp_string.h"

class SPXMLObject {
public:
    SPXMLObject() = default;
    SPXMLObject(const SPXMLObject&) = default;
    SPXMLObject& operator=(const SPXMLObject&) = default;
    virtual ~SPXMLObject();

    void SetXML(const std::wstring& text);
    // UTF-8; text that is not UTF-8 gives an empty document.
    void SetXML(const std::string& text);
    SPUString GetXML() const { return m_xml; }
    // The whole text of the file (UTF-16 with a byte-order mark, else UTF-8). Throws
    // SPException 6047 (missing or a folder) or 6046 (cannot be opened).
    void LoadFromFile(const SPString& path);
    SPUString GetRootName() const;

    // The first element of that name, tags included; empty when there is none.
    SPUString GetNode(const SPUString& tag) const;
    // Its content without the tags; empty for a self-closing element.
    SPUString GetNodeValue(const SPUString& tag) const;
    std::vector<SPUString> GetNodes(const SPUString& tag) const;
    SPUString GetCDataValue(const SPUString& tag) const;

    std::vector<SPUString> GetAttributeValues(const SPUString& tag, const SPUString& attribute) const;
    SPUString GetAttribute(const SPUString& tag, const SPUString& attribute) const;
    SPString GetAttribute(const char* tag, const char* attribute) const;
    std::int32_t GetAttributeInt(const SPUString& tag, const SPUString& attribute) const;
    double GetAttributeFloat(const SPUString& tag, const SPUString& attribute) const;
    // The wanted attribute of every element whose key attribute equals the key value, ignoring case.
    std::vector<SPUString> GetAttributeValuesWhere(const SPUString& tag, const SPUString& wanted, const SPUString& key,
                                                   const SPUString& key_value) const;
    SPUString GetAttributeWhere(const SPUString& tag, const SPUString& wanted, const SPUString& key,
                                const SPUString& key_value) const;
    SPString GetAttributeWhere(const char* tag, const char* wanted, const char* key, const char* key_value) const;

    static SPUString Escape(const SPUString& text);
    static SPUString Unescape(const SPUString& text);
    static SPUString MakeElement(const SPUString& name, const std::vector<SPAttributePair>& attributes,
                                 const SPUString& content);
    // Inserts the addition before each element's end tag (a self-closing element is opened).
    static SPUString AppendToElements(const SPUString& text, const SPUString& tag, const SPUString& addition);
    // Elements of `text` of that tag, each with the text before it, found with nesting.
    static std::vector<SPUString> GetTopLevelElements(const SPUString& text, const SPUString& tag);
    // The nodes the XPath expression selects whose attribute (lower-cased) is one of the
    // tokens of `list`, then every OperatingSystem and System element, under a new root of
    // the document's root name. Empty when the document cannot be parsed.
    SPUString FilterByAttribute(const SPUString& list, const SPUString& expression, const SPUString& attribute) const;

    // Textual search primitives.
    static SPUString GetTagName(const std::wstring& text);
    struct StartTag {
        std::size_t position = std::wstring::npos;  // npos: none found
        std::wstring text;
    };
    static StartTag FindStartTag(const std::wstring& text, const std::wstring& name, std::size_t start);
    static SPUString GetElement(const std::wstring& text, const std::wstring& name, std::size_t start, bool with_tags);

private:
    SPUString m_xml;
};
