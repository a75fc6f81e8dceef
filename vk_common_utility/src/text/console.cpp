/*
 * Writes text to standard output, with or without a trailing newline, and flushes after every
 * write so it shows at once even when stdout is buffered.
 */
#include "vk_common_utility/text/console.h"

#include <cstdio>

namespace vk {
namespace {

void write_out(std::string_view text, bool line) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (line) std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void print_line(OwnText text) { write_out(text.view(), true); }

void print_line(const ConsoleText& text) { write_out(text.text(), true); }

void print_text(OwnText text) { write_out(text.view(), false); }

void print_text(const ConsoleText& text) { write_out(text.text(), false); }

}  // namespace vk
