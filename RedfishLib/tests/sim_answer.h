// Answers for the BMC simulator's scenario rules, as the tests of the IPMI helper write them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace redfish_test {

// "00" (completion code) and `count` data bytes, all 00 except those given (data byte -> value).
inline std::string SimAnswer(std::size_t count, const std::vector<std::pair<std::size_t, int>>& set = {}) {
    std::vector<int> data(count, 0);
    for (const auto& [index, value] : set) data.at(index) = value;
    std::string text = "00";
    char byte[4];
    for (int value : data) {
        std::snprintf(byte, sizeof byte, " %02x", value);
        text += byte;
    }
    return text;
}

}  // namespace redfish_test
