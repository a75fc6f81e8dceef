// The pull reader shared by the document readers: libxml2's xmlTextReader over UTF-8 text,
// turned into a flat stream of owned events. Comments are dropped, adjacent character data
// is coalesced (also across a dropped comment), CDATA sections stay separate events, an
// empty element gives a start and an end event. No DTD or external entity is loaded, no
// network is used, and libxml2's own messages go to the debug log instead of stderr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

enum class XmlEventKind : std::uint8_t {
    DocumentStart,  // always the first event
    StartElement,
    EndElement,
    Text,  // character data that is not white space alone
    CData,
    Whitespace,  // character data of white space alone
    ProcessingInstruction,
    EndDocument,
    Error,  // text holds the reader's description (line, column and message)
};

struct XmlAttribute {
    std::string name;        // as written, prefix included
    std::string local_name;  // without namespace prefix
    std::string value;       // references resolved
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::DocumentStart;
    std::string name;  // local name of a start or end element
    std::vector<XmlAttribute> attributes;
    std::string text;  // character data, CDATA content or error description
};

class XmlEventReader {
public:
    // `text` is read as UTF-8 whatever its encoding declaration says; it must outlive the
    // reader.
    explicit XmlEventReader(std::string_view text);
    ~XmlEventReader();
    XmlEventReader(const XmlEventReader&) = delete;
    XmlEventReader& operator=(const XmlEventReader&) = delete;

    // The next event. After EndDocument or Error the same final event is returned again.
    const XmlEvent& next();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The "/"-joined path of the local names of the open elements.
class ElementPath {
public:
    void push(std::string_view local_name);
    // Removes `local_name` and then the "/" before it from the end; a path that does not
    // end with the name becomes empty.
    void pop(std::string_view local_name);
    const std::string& text() const { return path_; }

private:
    std::string path_;
};

}  // namespace vk
