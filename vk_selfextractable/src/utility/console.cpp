/*
 * Writes text to standard output exactly as given, flushing after each call; print_line adds a
 * newline.
 */
#include "utility/console.h"

#include <cstdio>

namespace vk {

void print_text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace vk
