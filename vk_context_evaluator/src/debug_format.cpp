/*
 * Builds a text form of records and lists in one string buffer, using a stack of open frames that
 * each hold their closing bracket, whether they are a record, and how many items they have so far.
 * begin_record and open push a frame, element puts the right separator before each item, and close
 * pops the frame and writes its closer, so opens and closes must stay balanced. Multi-line layout
 * puts each item on its own line with a trailing comma. Single-line layout separates items with ",
 * " and pads a record's braces with spaces.
 */
#include "vk_context_evaluator/debug_format.h"

#include <fmt/format.h>

namespace vk {

// With single-line layout and two items this gives "T { a, b }", because the frame is marked as a
// record.
DebugWriter& DebugWriter::begin_record(std::string_view type_name) {
    out_ += type_name;
    return open(" ", '{');
}

DebugWriter& DebugWriter::open(std::string_view prefix, char opener) {
    out_ += prefix;
    out_ += opener;
    // Any opener other than '{' or '[' is closed with ')'.
    char closer = opener == '{' ? '}' : opener == '[' ? ']' : ')';
    frames_.push_back(Frame{closer, opener == '{', 0});
    return *this;
}

DebugWriter& DebugWriter::element() {
    item_separator();
    return *this;
}

void DebugWriter::indent(std::size_t depth) { out_.append(depth * 4, ' '); }

void DebugWriter::item_separator() {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    // In multi-line layout a comma ends the previous item, then a new line is indented four spaces
    // for each open frame: an item of a top-level record gets four spaces.
    if (layout_ == DebugLayout::MultiLine) {
        if (frame.items > 0) out_ += ',';
        out_ += '\n';
        indent(frames_.size());
    } else if (frame.items > 0) {
        out_ += ", ";
    } else if (frame.record) {
        out_ += ' ';
    }
    ++frame.items;
}

DebugWriter& DebugWriter::close(char closer) {
    // A close with no open frame writes nothing, not even the closer.
    if (frames_.empty()) return *this;
    Frame frame = frames_.back();
    frames_.pop_back();
    // An empty frame closes right after its opener, as "[]" in either layout.
    if (frame.items > 0) {
        if (layout_ == DebugLayout::MultiLine) {
            // The last item also gets a comma, and the closer is indented to the depth of the
            // enclosing frame, which is the stack size after the pop.
            out_ += ",\n";
            indent(frames_.size());
        } else if (frame.record) {
            out_ += ' ';
        }
    }
    out_ += closer;
    return *this;
}

void DebugWriter::quoted(std::string_view text) {
    out_ += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '\0': out_ += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out_ += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out_ += c;
                }
        }
    }
    out_ += '"';
}

void write_value(DebugWriter& writer, const std::string& value) { writer.quoted(value); }
void write_value(DebugWriter& writer, bool value) { writer.raw(value ? "true" : "false"); }
void write_value(DebugWriter& writer, std::int64_t value) { writer.raw(fmt::format("{}", value)); }
void write_value(DebugWriter& writer, std::uint64_t value) { writer.raw(fmt::format("{}", value)); }

}  // namespace vk
