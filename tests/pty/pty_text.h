// The driver's one text notation: "\r", "\n", "\\" and "\xHH" stand for those bytes, in the
// scripted input and in what the driver writes down of the terminal's output.
#pragma once

#include <string>
#include <string_view>

namespace vk::pty {

// The bytes `text` stands for; a backslash before any other character stands for that character.
std::string unescape(std::string_view text);

// `bytes` in the notation: CR, LF and the backslash by name, other control bytes as "\xHH".
std::string escape(std::string_view bytes);

}  // namespace vk::pty
