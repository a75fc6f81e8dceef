/*
 * Turns libxml2's text reader into a pull parser that hands out one XmlEvent per next() call. The
 * first call creates the reader and returns DocumentStart; later calls map libxml2 nodes to
 * StartElement with its attributes, EndElement, coalesced Text or Whitespace, CData and processing
 * instructions, and the last one fixes EndDocument or Error, which every further call returns
 * again. Each call overwrites the one event held in Impl, so a returned reference is valid only
 * until the next call. Input is fed through a read callback, and libxml2 errors go to Impl for the
 * reader's lifetime. ElementPath keeps a slash-joined path of local names.
 */
#include "vk_context_evaluator/xml_event_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "vk_logger/logger.h"

namespace vk {
namespace {

// Decoded text is always handed over as UTF-8; the declaration is not trusted. NONET keeps
// the parser off the network; without NOENT/DTDLOAD no entity or DTD is fetched.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOWARNING;

// A null pointer from libxml2 becomes an empty string.
std::string from_xml(const xmlChar* text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Removes trailing newline characters, so a message stays on one line when it is formatted.
std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Only space, tab, newline and carriage return count; an empty string counts as blank.
bool is_xml_blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Keeps libxml2 messages raised outside a reader's own handler (for example while the
// reader is created) away from stderr for the reader's lifetime.
class GlobalErrorRedirect {
public:
    // Saves the current global handler and context, installs the given ones, and the destructor
    // puts the saved pair back; copying is deleted so the pair is restored exactly once.
    explicit GlobalErrorRedirect(xmlStructuredErrorFunc handler, void* context)
        : previous_(xmlStructuredError), previous_context_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(context, handler);
    }
    ~GlobalErrorRedirect() { xmlSetStructuredErrorFunc(previous_context_, previous_); }
    GlobalErrorRedirect(const GlobalErrorRedirect&) = delete;
    GlobalErrorRedirect& operator=(const GlobalErrorRedirect&) = delete;

private:
    xmlStructuredErrorFunc previous_;
    void* previous_context_;
};

}  // namespace

struct XmlEventReader::Impl {
    // Not owned: read_input copies from it while parsing, so the caller's text must outlive the
    // reader.
    std::string_view text;
    xmlTextReaderPtr reader = nullptr;
    XmlEvent event;
    // The first fatal libxml2 message with its line and column; empty while none has been raised.
    std::string fatal_error;
    bool started = false;
    bool finished = false;
    bool pending_end = false;       // an empty element's end is still to be reported
    bool node_unprocessed = false;  // the reader stands on a node read ahead while coalescing
    // As a member it installs the handler when Impl is built and restores it only after ~Impl has
    // freed the reader, because members are destroyed after the destructor body.
    GlobalErrorRedirect redirect{&Impl::on_error, this};

    // Serves both the global redirect and the reader's own handler. Only the first fatal error is
    // kept; later fatal ones are dropped, and non-fatal ones only go to the debug log. The column
    // comes from error->int2.
    static void on_error(void* context, xmlErrorPtr error) {
        auto* self = static_cast<Impl*>(context);
        if (error == nullptr) return;
        std::string message = trim_line_end(from_xml(reinterpret_cast<const xmlChar*>(error->message)));
        if (error->level == XML_ERR_FATAL) {
            if (self->fatal_error.empty()) {
                self->fatal_error = fmt::format("line {}, column {}: {}", error->line, error->int2, message);
            }
        } else {
            VK_LOG(DebugLog, "XML reader: line {}, column {}: {}", error->line, error->int2, PackageText(message));
        }
    }

    // Sets the final event and frees the reader; finished makes every later next() return this
    // same event.
    void finish(XmlEventKind kind, std::string text_value) {
        finished = true;
        event.kind = kind;
        event.name.clear();
        event.attributes.clear();
        event.text = std::move(text_value);
        if (reader != nullptr) {
            xmlFreeTextReader(reader);
            reader = nullptr;
        }
    }

    void finish_with_error() {
        finish(XmlEventKind::Error, fatal_error.empty() ? std::string("unknown XML error") : fatal_error);
    }

    // Advances the libxml2 reader; false when the event has been set to a final one.
    bool advance() {
        // 1 means a node was read; 0 at the end becomes EndDocument only when no fatal error was
        // recorded, and any other case becomes Error.
        int status = xmlTextReaderRead(reader);
        if (status == 1) return true;
        if (status == 0 && fatal_error.empty()) {
            finish(XmlEventKind::EndDocument, {});
        } else {
            finish_with_error();
        }
        return false;
    }

    void read_element() {
        event.kind = XmlEventKind::StartElement;
        event.name = from_xml(xmlTextReaderConstLocalName(reader));
        event.attributes.clear();
        event.text.clear();
        // Read before moving through the attributes; a self-closing element gets its EndElement on
        // the next call through pending_end.
        pending_end = xmlTextReaderIsEmptyElement(reader) == 1;
        while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
            XmlAttribute attribute;
            attribute.name = from_xml(xmlTextReaderConstName(reader));
            attribute.local_name = from_xml(xmlTextReaderConstLocalName(reader));
            attribute.value = from_xml(xmlTextReaderConstValue(reader));
            event.attributes.push_back(std::move(attribute));
        }
        // Returns from the last attribute to the element node so the next read continues after it.
        xmlTextReaderMoveToElement(reader);
    }

    static bool is_character_data(int type) {
        return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_WHITESPACE ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
    }

    // Collects a run of character data, skipping comments inside it; leaves the reader on
    // the first node after the run.
    void read_character_data() {
        // Joins consecutive text and whitespace nodes into one event, skipping comments between
        // them: "a<!--x-->b" gives one Text event "ab".
        std::string collected = from_xml(xmlTextReaderConstValue(reader));
        for (;;) {
            int status = xmlTextReaderRead(reader);
            if (status != 1) {
                if (status == 0 && fatal_error.empty()) {
                    // The collected run is still reported now; pending_final makes the following
                    // call return EndDocument.
                    pending_final = true;
                    break;
                }
                // A read error here replaces the run with the Error event, and the collected text
                // is lost.
                finish_with_error();
                return;
            }
            int type = xmlTextReaderNodeType(reader);
            if (is_character_data(type)) {
                collected += from_xml(xmlTextReaderConstValue(reader));
            } else if (type != XML_READER_TYPE_COMMENT) {
                // The node after the run is already current, so next() handles it without
                // advancing again.
                node_unprocessed = true;
                break;
            }
        }
        // A run of blanks alone becomes Whitespace, letting callers ignore layout between
        // elements.
        event.kind = is_xml_blank(collected) ? XmlEventKind::Whitespace : XmlEventKind::Text;
        event.name.clear();
        event.attributes.clear();
        event.text = std::move(collected);
    }

    bool pending_final = false;  // the document ended right after a run of character data
    std::size_t consumed = 0;    // bytes of `text` handed to libxml2

    static int read_input(void* context, char* buffer, int length) {
        auto* self = static_cast<Impl*>(context);
        // Copies at most length bytes from where the previous call stopped; returning 0 tells
        // libxml2 the input is over.
        std::size_t count = std::min(self->text.size() - self->consumed, static_cast<std::size_t>(length));
        if (count == 0) return 0;
        std::memcpy(buffer, self->text.data() + self->consumed, count);
        self->consumed += count;
        return static_cast<int>(count);
    }

    const XmlEvent& next() {
        if (finished) return event;
        if (!started) {
            started = true;
            xmlInitParser();
            // A document over INT_MAX bytes ends at once with an Error event instead of being
            // parsed.
            if (text.size() > static_cast<std::size_t>(INT_MAX)) {
                fatal_error = "document too large";
                finish_with_error();
                return event;
            }
            // Served through a read callback: libxml2 2.9 shifts a whole in-memory input
            // buffer for every chunk it takes, which makes large documents quadratic.
            reader = xmlReaderForIO(&Impl::read_input, nullptr, this, nullptr, "UTF-8", kReaderOptions);
            if (reader == nullptr) {
                // A null reader with no fatal message caught by the redirect is reported as an
                // empty document.
                if (fatal_error.empty()) fatal_error = "Document is empty";
                finish_with_error();
                return event;
            }
            // From here on, the reader's own errors go to on_error with this Impl as context.
            xmlTextReaderSetStructuredErrorHandler(reader, &Impl::on_error, this);
            event = XmlEvent{};
            event.kind = XmlEventKind::DocumentStart;
            return event;
        }
        if (pending_final) {
            pending_final = false;
            finish(XmlEventKind::EndDocument, {});
            return event;
        }
        // The synthetic end tag keeps event.name from the start event it closes.
        if (pending_end) {
            pending_end = false;
            event.kind = XmlEventKind::EndElement;
            event.attributes.clear();
            event.text.clear();
            return event;
        }
        for (;;) {
            // Consumes the node read ahead by read_character_data instead of reading a new one.
            if (node_unprocessed) {
                node_unprocessed = false;
            } else if (!advance()) {
                return event;
            }
            int type = xmlTextReaderNodeType(reader);
            switch (type) {
                case XML_READER_TYPE_ELEMENT: read_element(); return event;
                case XML_READER_TYPE_END_ELEMENT:
                    event.kind = XmlEventKind::EndElement;
                    event.name = from_xml(xmlTextReaderConstLocalName(reader));
                    event.attributes.clear();
                    event.text.clear();
                    return event;
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: read_character_data(); return event;
                case XML_READER_TYPE_CDATA:
                    event.kind = XmlEventKind::CData;
                    event.name.clear();
                    event.attributes.clear();
                    event.text = from_xml(xmlTextReaderConstValue(reader));
                    return event;
                case XML_READER_TYPE_PROCESSING_INSTRUCTION:
                    event.kind = XmlEventKind::ProcessingInstruction;
                    event.name = from_xml(xmlTextReaderConstName(reader));
                    event.attributes.clear();
                    event.text = from_xml(xmlTextReaderConstValue(reader));
                    return event;
                default:
                    // Comments, document type, unexpanded entity references: not reported.
                    break;
            }
        }
    }

    ~Impl() {
        if (reader != nullptr) xmlFreeTextReader(reader);
    }
};

// Stores only the view; the text must stay alive and unchanged until the reader is done with it.
XmlEventReader::XmlEventReader(std::string_view text) : impl_(std::make_unique<Impl>()) { impl_->text = text; }

XmlEventReader::~XmlEventReader() = default;

const XmlEvent& XmlEventReader::next() { return impl_->next(); }

// Pushing "A" then "B" onto an empty path gives "/A/B".
void ElementPath::push(std::string_view local_name) {
    path_ += '/';
    path_ += local_name;
}

// A matching name is cut from the end along with its slash: popping "B" from "/A/B" gives "/A". A
// name that does not end the path clears it completely.
void ElementPath::pop(std::string_view local_name) {
    if (path_.size() >= local_name.size() &&
        std::string_view(path_).substr(path_.size() - local_name.size()) == local_name) {
        path_.resize(path_.size() - local_name.size());
        if (!path_.empty() && path_.back() == '/') path_.pop_back();
    } else {
        path_.clear();
    }
}

}  // namespace vk
