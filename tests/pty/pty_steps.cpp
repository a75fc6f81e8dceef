/*
 * Parses a script file line by line into Steps appended to the caller's vector. The keyword and
 * its single space are stripped; for expect and send the rest is unescaped, and for sleep it is
 * read as a non-negative decimal count of milliseconds.
 */
#include "pty_steps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "pty_text.h"

namespace vk::pty {
namespace {

// Exact prefix match, so a keyword with leading spaces or with no following space is not a step.
bool starts_with(const std::string& line, std::string_view word, std::string& rest) {
    if (line.compare(0, word.size(), word) != 0) return false;
    rest = line.substr(word.size());
    return true;
}

bool parse_sleep(const std::string& text, std::chrono::milliseconds& pause) {
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(text.c_str(), &end, 10);
    // Rejects trailing characters such as "100ms", negative numbers and overflow (ERANGE).
    if (errno != 0 || end == text.c_str() || *end != '\0' || ms < 0) return false;
    pause = std::chrono::milliseconds(ms);
    return true;
}

}  // namespace

bool read_script(const std::string& path, std::vector<Step>& steps) {
    std::ifstream script(path);
    if (!script) {
        std::fprintf(stderr, "vk_pty_driver: cannot read the script %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::size_t number = 0;
    for (std::string line; std::getline(script, line);) {
        // Counted before empty lines are skipped, so the number in a message is the line in the
        // file.
        ++number;
        if (line.empty()) continue;
        Step step;
        std::string rest;
        if (starts_with(line, "expect ", rest)) {
            step = {Step::Kind::expect, unescape(rest)};
        } else if (starts_with(line, "send ", rest)) {
            step = {Step::Kind::send, unescape(rest)};
        } else if (!starts_with(line, "sleep ", rest) || !parse_sleep(rest, step.pause)) {
            // Steps appended from earlier lines stay in the vector.
            std::fprintf(stderr, "vk_pty_driver: %s:%zu: not a step: %s\n", path.c_str(), number, line.c_str());
            return false;
        } else {
            step.kind = Step::Kind::sleep;
        }
        steps.push_back(std::move(step));
    }
    // bad() rather than fail(): getline sets failbit at the normal end of the file.
    if (script.bad()) {
        std::fprintf(stderr, "vk_pty_driver: cannot read the script %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace vk::pty
