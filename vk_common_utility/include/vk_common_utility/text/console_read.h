// Reading the console in a way a signal that ends the run always interrupts.
#pragma once

#include <cstddef>
#include <string>

namespace vk {

// Reads one line from `fd` (the console, or a pipe or file in its place), waiting on it and on
// the end signal's pipe together, so a signal recorded before or during the wait ends it. The
// line ends at '\n' (not kept) or at the end of the input; of a longer line only the first
// `max_bytes` are kept. False at the end of the input with nothing read, on a read error, and
// once a signal ended the run (end_signal.h). The byte `interrupt_key` (a terminal's interrupt
// character that a QuestionTerminal made a key) ends the run as its signal would: it is
// recorded as SIGINT and the read returns false.
bool read_line_unless_ended(int fd, std::string& line, std::size_t max_bytes, int interrupt_key = -1);

}  // namespace vk
