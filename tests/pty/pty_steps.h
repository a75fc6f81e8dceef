// What the driver does on the terminal, in order: wait for a text, type bytes, or let time pass.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vk::pty {

struct Step {
    enum class Kind { expect, send, sleep };
    Kind kind = Kind::expect;
    std::string text;                    // expect: the text awaited; send: the bytes typed
    std::chrono::milliseconds pause{0};  // sleep
};

// Appends the steps of a script file, one a line:
//   expect TEXT   wait until TEXT appears in the output after the last match
//   send TEXT     type TEXT
//   sleep MS      let MS milliseconds pass, reading the output meanwhile
// TEXT is in the driver's notation (pty_text.h); empty lines are skipped. False, with the
// reason on standard error, when the file cannot be read or a line is none of these.
bool read_script(const std::string& path, std::vector<Step>& steps);

}  // namespace vk::pty
