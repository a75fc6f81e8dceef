// Text that came from the package or from a peer, written escaped by construction.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "vk_common_utility/text/text.h"

namespace vk {

// A text that the package or a peer chose: entry names, paths below the extraction folder, and
// reader or writer errors that quote them. Wrapping it is the one way to write it: its formatter
// writes it with `escape_control_bytes`, so it can neither drive a terminal nor split a log line,
// and no line can write it raw by a forgotten call.
class PackageText {
public:
    explicit PackageText(std::string_view text) : text_(text) {}

    // The escaped form, for a message put together before it is written.
    std::string escaped() const { return escape_control_bytes(text_); }

private:
    std::string text_;
};

}  // namespace vk

template <>
struct fmt::formatter<vk::PackageText> {
    // Takes no format options: the text is written whole.
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <typename FormatContext>
    auto format(const vk::PackageText& text, FormatContext& context) const {
        const std::string escaped = text.escaped();
        return std::copy(escaped.begin(), escaped.end(), context.out());
    }
};
