// The streaming XML writer of the validation document.
#include "xml_stream_writer.h"

namespace vk {
namespace {

// Angle brackets and ampersands are always escaped; quotes, CR and LF only in attributes, where a
// raw line break would be read back as a blank. E.g. a"b becomes a&quot;b in an attribute but
// stays a"b as text.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\'': out += attribute ? "&apos;" : "'"; break;
            case '\n': out += attribute ? "&#xA;" : "\n"; break;
            case '\r': out += attribute ? "&#xD;" : "\r"; break;
            default: out += c;
        }
    }
}

}  // namespace

std::string xml_attribute_value(std::string_view text) {
    std::string out;
    // The input size is a lower bound, since escaping only lengthens the text.
    out.reserve(text.size());
    append_escaped(out, text, true);
    return out;
}

XmlStreamWriter::XmlStreamWriter() : out_("<?xml version=\"1.0\" encoding=\"utf-8\"?>") {}

void XmlStreamWriter::new_line(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// The '>' of a start tag is held back until content follows, so end() can still close an empty
// element as " />".
void XmlStreamWriter::close_start_tag() {
    if (start_tag_open_) {
        out_ += '>';
        start_tag_open_ = false;
    }
}

// The parent is marked as having children, which puts its closing tag on a line of its own; the
// indent depth is the count of elements still open.
void XmlStreamWriter::start(std::string_view name) {
    close_start_tag();
    if (!open_.empty()) {
        open_.back().has_children = true;
    }
    new_line(open_.size());
    out_ += '<';
    out_ += name;
    open_.push_back(Open{std::string(name)});
    start_tag_open_ = true;
}

void XmlStreamWriter::attribute(std::string_view name, std::string_view value) {
    // Once content has closed the start tag, further attributes are silently dropped.
    if (!start_tag_open_) {
        return;
    }
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped(out_, value, true);
    out_ += '"';
}

void XmlStreamWriter::text(std::string_view value) {
    if (open_.empty()) {
        return;
    }
    close_start_tag();
    open_.back().has_text = true;
    append_escaped(out_, value, false);
}

// E.g. start("A"), start("B"), end(), end() gives "<A>", then "  <B />" on the next line, then
// "</A>" on a line of its own. An element with text keeps its closing tag on the same line.
void XmlStreamWriter::end() {
    if (open_.empty()) {
        return;
    }
    const Open element = open_.back();
    open_.pop_back();
    if (start_tag_open_) {
        out_ += " />";
        start_tag_open_ = false;
        return;
    }
    if (element.has_children && !element.has_text) {
        new_line(open_.size());
    }
    out_ += "</";
    out_ += element.name;
    out_ += '>';
}

void XmlStreamWriter::finish() {
    while (!open_.empty()) {
        end();
    }
}

}  // namespace vk
