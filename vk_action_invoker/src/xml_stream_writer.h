// A small streaming XML writer: UTF-8, declaration first, every element on its own line
// indented by two blanks per level, element text right after its start tag, elements
// without content closed as "<Name ... />".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// `text` escaped for use inside a double-quoted attribute value.
std::string xml_attribute_value(std::string_view text);

class XmlStreamWriter {
public:
    XmlStreamWriter();

    // Starts an element; attributes follow until the next start, text or end.
    void start(std::string_view name);
    void attribute(std::string_view name, std::string_view value);
    void text(std::string_view value);
    void end();
    // Closes every open element.
    void finish();

    const std::string& document() const { return out_; }

private:
    struct Open {
        std::string name;
        bool has_children = false;
        bool has_text = false;
    };
    void close_start_tag();
    void new_line(std::size_t depth);

    std::string out_;
    std::vector<Open> open_;
    bool start_tag_open_ = false;
};

}  // namespace vk
