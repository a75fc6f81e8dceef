// Thin libxml2 wrappers for the rule document and validation.xml.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

struct XmlDocumentDeleter {
    void operator()(xmlDoc* document) const;
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentDeleter>;

// Parses UTF-8 text; null when it is not well-formed. Loads no DTD or external entity, never
// touches the network and reports nothing on standard error.
XmlDocument XmlParseText(std::string_view text);
// The same for bytes in `encoding` (a libxml2 encoding name such as "UTF-16LE"); the
// document's own encoding declaration is not consulted.
XmlDocument XmlParseBytes(std::string_view bytes, const char* encoding);
// The element's markup, start tag through end tag, as UTF-8 text; empty without a node.
std::string XmlGetNodeMarkup(const XmlDocument& document, const xmlNode* node);
// The root element; null without a document.
xmlNode* XmlGetRoot(const XmlDocument& document);
// The first child element of `node`; null when there is none.
xmlNode* XmlGetFirstChildElement(const xmlNode* node);
// The element after `node` among its siblings; null when there is none.
xmlNode* XmlGetNextElement(const xmlNode* node);
// The node's name; empty without a node.
std::string XmlGetNodeName(const xmlNode* node);
// The attribute's value; empty when the node or the attribute is missing.
std::string XmlGetAttribute(const xmlNode* node, const char* name);
bool XmlHasAttribute(const xmlNode* node, const char* name);
