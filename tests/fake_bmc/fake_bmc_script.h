// The script and the calls file of the scripted BMC.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace vk::test::fake_bmc {

// The three paths are fixed, so every process that includes this header reads the same script and
// appends to the same calls file.
inline constexpr char kScriptPath[] = "/opt/orvane/fake-bmc/script";
inline constexpr char kCallsPath[] = "/opt/orvane/fake-bmc/calls";
inline constexpr char kStagedZipPath[] = "/opt/orvane/fake-bmc/staged.zip";

// Rereads the script file on each call, so a change to it shows in the next lookup; a missing file
// gives an empty map, a line without '=' is skipped, a repeated key keeps its last value, and
// "a=b=c" gives key "a" with value "b=c".
inline std::map<std::string, std::string> script() {
    std::map<std::string, std::string> values;
    std::ifstream in(kScriptPath);
    for (std::string line; std::getline(in, line);) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

inline std::string value(const std::string& key, const std::string& fallback) {
    auto values = script();
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

// strtoul with base 0 reads decimal, "0x" hex or leading-zero octal; a value that is not a number
// yields 0, not the fallback.
inline std::uint32_t number(const std::string& key, std::uint32_t fallback) {
    return static_cast<std::uint32_t>(std::strtoul(value(key, std::to_string(fallback)).c_str(), nullptr, 0));
}

// Appends one line per call, opening and closing the file each time.
inline void record(const std::string& call) {
    std::ofstream out(kCallsPath, std::ios::app);
    out << call << '\n';
}

}  // namespace vk::test::fake_bmc
