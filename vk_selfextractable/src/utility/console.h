// Console output of the front end: everything goes to standard output.
#pragma once

#include <string_view>

namespace vk {

// Writes the text and a newline to standard output and flushes it.
void print_line(std::string_view text);
// Writes the text unchanged and flushes it.
void print_text(std::string_view text);

}  // namespace vk
