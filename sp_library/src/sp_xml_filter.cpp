// SPXMLObject::FilterByAttribute: the one XPath query, through libxml2. Documents are parsed
// from memory without network access, external entities or DTD loading, and libxml2 reports
// nothing on standard error.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sp_library/sp_xml_object.h"
#include "sp_text.h"

namespace {

// NOERROR and NOWARNING silence parser reports; XPath errors get their own handler further down.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// These deleters let unique_ptr release each libxml2 object on every early return.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;
using XPathResult = std::unique_ptr<xmlXPathObject, ObjectFree>;
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

// Discards XPath errors instead of letting libxml2 report them.
void ignore_structured_error(void*, xmlErrorPtr) {}

// Views the UTF-8 bytes as xmlChar; the pointer is valid only while the string lives.
const xmlChar* xml(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

std::string ascii_lower(std::string text) {
    for (char& c : text) c = sp::detail::fold_ascii(c);
    return text;
}

// The first token ends at ",", later ones at "," or ";"; empty tokens are skipped.
std::vector<std::string> tokens_of(const std::string& list) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    const char* delimiters = ",";
    while (at < list.size()) {
        const std::size_t start = list.find_first_not_of(delimiters, at);
        if (start == std::string::npos) break;
        std::size_t end = list.find_first_of(delimiters, start);
        if (end == std::string::npos) end = list.size();
        const std::string token = ascii_lower(list.substr(start, end - start));
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
        at = end;
        delimiters = ",;";
    }
    return tokens;
}

// An invalid expression yields a null result, which append_copies treats as nothing selected.
XPathResult evaluate(xmlXPathContext* context, const std::string& expression) {
    return XPathResult(xmlXPathEvalExpression(xml(expression), context));
}

template <typename Keep>
void append_copies(xmlXPathObject* result, xmlDoc* target, xmlNode* root, Keep keep) {
    // An invalid expression, or one whose result is not a node set, adds nothing.
    if (result == nullptr || result->nodesetval == nullptr) return;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNode* node = result->nodesetval->nodeTab[i];
        if (node == nullptr || !keep(node)) continue;
        // A deep copy into the target document, so it stays valid after the source document is
        // freed.
        xmlNode* copy = xmlDocCopyNode(node, target, 1);
        // When adding fails, the copy is freed here; on success the root owns it.
        if (copy != nullptr && xmlAddChild(root, copy) == nullptr) xmlFreeNode(copy);
    }
}

}  // namespace

SPUString SPXMLObject::FilterByAttribute(const SPUString& list, const SPUString& expression,
                                         const SPUString& attribute) const {
    // libxml2 is given UTF-8. Text with no UTF-8 form becomes empty, fails to parse and gives an
    // empty result.
    const std::string document_text = sp::detail::wide_to_narrow(m_xml);
    const Doc source(
        xmlReadMemory(document_text.data(), static_cast<int>(document_text.size()), nullptr, "UTF-8", kParseOptions));
    if (!source || xmlDocGetRootElement(source.get()) == nullptr) return SPUString();
    // The source root's name is copied while the source document is alive; the new root takes only
    // this name, with no attributes or namespace.
    const std::string root_name = reinterpret_cast<const char*>(xmlDocGetRootElement(source.get())->name);
    const std::vector<std::string> tokens = tokens_of(sp::detail::wide_to_narrow(list));
    const std::string attribute_name = sp::detail::wide_to_narrow(attribute);

    const Context context(xmlXPathNewContext(source.get()));
    if (!context) return SPUString();
    // Installed before any evaluation, so errors from every query below are dropped.
    context->error = ignore_structured_error;

    const Doc filtered(xmlNewDoc(xml("1.0")));
    xmlNode* root = xmlNewDocNode(filtered.get(), nullptr, xml(root_name), nullptr);
    if (root == nullptr) return SPUString();
    // The filtered document owns the root from here on and frees it along with itself.
    xmlDocSetRootElement(filtered.get(), root);

    const XPathResult selected = evaluate(context.get(), sp::detail::wide_to_narrow(expression));
    // A node is kept only when it has the attribute and its whole value, lower-cased, equals a
    // token; values are not trimmed.
    append_copies(selected.get(), filtered.get(), root, [&](xmlNode* node) {
        const XmlText value(xmlGetProp(node, xml(attribute_name)));
        if (!value) return false;
        const std::string text = ascii_lower(reinterpret_cast<const char*>(value.get()));
        return std::find(tokens.begin(), tokens.end(), text) != tokens.end();
    });
    // These elements are taken at any depth below the root and appended after the filtered nodes,
    // so a node selected by both queries is copied twice.
    for (const char* kept : {"//OperatingSystem", "//System"}) {
        const XPathResult always = evaluate(context.get(), "//" + root_name + kept);
        append_copies(always.get(), filtered.get(), root, [](xmlNode*) { return true; });
    }

    xmlChar* dumped = nullptr;
    int size = 0;
    // Serializes the whole new document, declaration included, and size receives its byte count.
    xmlDocDumpMemory(filtered.get(), &dumped, &size);
    // Owning the buffer frees it on every return path.
    const XmlText owned(dumped);
    if (!owned) return SPUString();
    // The dumped bytes are widened strictly as UTF-8.
    return SPUString(std::string(reinterpret_cast<const char*>(dumped), static_cast<std::size_t>(size)));
}
