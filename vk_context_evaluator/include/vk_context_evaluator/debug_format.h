// The diagnostic form of records in log lines. A record is its type name, a blank and "{";
// each field is "name: value"; texts are quoted with backslash escapes; lists are in square
// brackets and tuples in parentheses. Single-line: "Type { a: 1, b: \"x\" }". Multi-line:
// every field and list element on its own line, indented by four blanks per level and
// followed by a comma, the closing bracket on its own line at its opener's level; an empty
// list is "[]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk {

enum class DebugLayout : std::uint8_t { SingleLine, MultiLine };

class DebugWriter {
public:
    explicit DebugWriter(DebugLayout layout) : layout_(layout) {}

    DebugWriter& begin_record(std::string_view type_name);
    template <typename T>
    DebugWriter& field(std::string_view name, const T& value);
    DebugWriter& end_record() { return close('}'); }

    DebugWriter& begin_list() { return open("", '['); }
    DebugWriter& begin_tuple() { return open("", '('); }
    // Starts the next element of the open list or tuple.
    DebugWriter& element();
    DebugWriter& end_list() { return close(']'); }
    DebugWriter& end_tuple() { return close(')'); }

    void raw(std::string_view text) { out_ += text; }
    void quoted(std::string_view text);
    std::string take() { return std::move(out_); }

private:
    struct Frame {
        char closer;
        bool record;
        std::size_t items;
    };
    DebugWriter& open(std::string_view prefix, char opener);
    DebugWriter& close(char closer);
    void item_separator();
    void indent(std::size_t depth);

    DebugLayout layout_;
    std::string out_;
    std::vector<Frame> frames_;
};

void write_value(DebugWriter& writer, const std::string& value);
void write_value(DebugWriter& writer, bool value);
void write_value(DebugWriter& writer, std::int64_t value);
void write_value(DebugWriter& writer, std::uint64_t value);
inline void write_value(DebugWriter& writer, std::int32_t value) { write_value(writer, std::int64_t{value}); }
inline void write_value(DebugWriter& writer, std::int16_t value) { write_value(writer, std::int64_t{value}); }
inline void write_value(DebugWriter& writer, std::uint32_t value) { write_value(writer, std::uint64_t{value}); }

template <typename T>
void write_value(DebugWriter& writer, const std::optional<T>& value) {
    if (!value) {
        writer.raw("None");
        return;
    }
    writer.raw("Some");
    writer.begin_tuple().element();
    write_value(writer, *value);
    writer.end_tuple();
}

template <typename T>
void write_value(DebugWriter& writer, const std::vector<T>& values) {
    writer.begin_list();
    for (const T& value : values) {
        writer.element();
        write_value(writer, value);
    }
    writer.end_list();
}

template <typename A, typename B>
void write_value(DebugWriter& writer, const std::pair<A, B>& value) {
    writer.begin_tuple().element();
    write_value(writer, value.first);
    writer.element();
    write_value(writer, value.second);
    writer.end_tuple();
}

template <typename T>
DebugWriter& DebugWriter::field(std::string_view name, const T& value) {
    item_separator();
    out_ += name;
    out_ += ": ";
    write_value(*this, value);
    return *this;
}

// The diagnostic text of any value that has a write_value overload.
template <typename T>
std::string debug_string(const T& value, DebugLayout layout = DebugLayout::SingleLine) {
    DebugWriter writer(layout);
    write_value(writer, value);
    return writer.take();
}

}  // namespace vk
