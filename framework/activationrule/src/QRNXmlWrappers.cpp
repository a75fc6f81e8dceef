/*
 * Wraps libxml2 parsing and tree walking behind a document owned by a unique_ptr and accessors
 * that return std::string. Parsing runs through a private parser context. Its structured error
 * handler is a no-op, and its options forbid network access and ignore the declared encoding. A
 * document that the context flags as not well-formed is dropped, so callers get null for any
 * malformed input. The navigation helpers skip every node that is not an element. The string
 * accessors return empty for null input, and node markup is serialized through a temporary buffer
 * that is freed on every return path.
 */
#include "QRNXmlWrappers.h"

#include <libxml/parser.h>

#include <climits>
#include <new>

namespace {

// No DTD loading, no entity substitution, no network; errors are not printed. The caller
// names the encoding, so the document's declaration does not choose it.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

// Lets a unique_ptr free the serialization buffer on every exit from XmlGetNodeMarkup, including
// the early empty return.
struct XmlBufferDeleter {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// Frees the parser context when XmlParseBytes returns, whether or not a document was produced.
struct ParserContextDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Installed as the context's structured error callback, so parse errors are simply dropped.
void IgnoreStructuredError(void*, xmlErrorPtr) {}

}  // namespace

// Frees the whole tree, so every node pointer handed out by the navigation functions is valid only
// while its XmlDocument is alive.
void XmlDocumentDeleter::operator()(xmlDoc* document) const { xmlFreeDoc(document); }

XmlDocument XmlParseText(std::string_view text) { return XmlParseBytes(text, "UTF-8"); }

XmlDocument XmlParseBytes(std::string_view text, const char* encoding) {
    // xmlCtxtReadMemory takes an int length, so longer input is refused instead of being truncated
    // by the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
    if (!context) return nullptr;
    // Keeps the context's errors away from the process-wide handlers (standard error).
    context->sax->serror = IgnoreStructuredError;
    // No base URL is passed, and the caller's encoding overrides any declaration because
    // kParseOptions sets XML_PARSE_IGNORE_ENC.
    XmlDocument document(
        xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, encoding, kParseOptions));
    // A document can come back even though the context recorded it as not well-formed; dropping it
    // gives callers a single rule: null means unusable.
    if (document && !context->wellFormed) document.reset();
    return document;
}

xmlNode* XmlGetRoot(const XmlDocument& document) { return document ? xmlDocGetRootElement(document.get()) : nullptr; }

namespace {

// Starts at `node` itself and walks forward through siblings. For children text, comment, <b/>, it
// returns <b/>; if no element follows, it returns null.
xmlNode* FirstElementFrom(xmlNode* node) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

}  // namespace

// The first child may be whitespace text, so the scan starts at children and not at the first
// element directly.
xmlNode* XmlGetFirstChildElement(const xmlNode* node) { return node ? FirstElementFrom(node->children) : nullptr; }

xmlNode* XmlGetNextElement(const xmlNode* node) { return node ? FirstElementFrom(node->next) : nullptr; }

// The xmlChar name is UTF-8, and it is copied so the result outlives the document.
std::string XmlGetNodeName(const xmlNode* node) {
    if (node == nullptr || node->name == nullptr) return {};
    return reinterpret_cast<const char*>(node->name);
}

bool XmlHasAttribute(const xmlNode* node, const char* name) {
    return node != nullptr && xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// xmlGetProp returns a newly allocated string, which is copied and then freed. A missing attribute
// and an empty value both yield "", so use XmlHasAttribute to tell them apart.
std::string XmlGetAttribute(const xmlNode* node, const char* name) {
    if (node == nullptr) return {};
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string XmlGetNodeMarkup(const XmlDocument& document, const xmlNode* node) {
    if (!document || node == nullptr) return {};
    std::unique_ptr<xmlBuffer, XmlBufferDeleter> buffer(xmlBufferCreate());
    // Allocation failure is thrown, so an empty result only ever means no document, no node or a
    // failed dump.
    if (!buffer) throw std::bad_alloc();
    // Level 0 and format 0 add no indentation or line breaks. A negative count means the dump
    // failed.
    if (xmlNodeDump(buffer.get(), document.get(), const_cast<xmlNode*>(node), 0, 0) < 0) return {};
    // The length is passed explicitly instead of relying on the terminator of the buffer content.
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}
