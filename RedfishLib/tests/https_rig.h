// The HTTPS rig of the Redfish tests: a test CA per test process, the Redfish emulator in the
// sandbox's network namespace and the driver that runs library operations against it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace redfish_rig {

// Makes the "good" (trusted) and "rogue" CA with their server certificates, once per process.
void MakePki();

struct Outcome {
    std::string out;
    std::vector<std::string> journal;
    std::string xarn;
    std::string log;

    std::string value(const std::string& key) const;
    int count(const std::string& needle) const;
};

struct Options {
    std::string cert = "good";
    bool serve = true;
    std::vector<std::string> env;
    std::vector<std::string> fakes;
    // Extra files: source path -> path inside the sandbox.
    std::vector<std::pair<std::string, std::string>> fixtures;
};

Outcome RunCase(const std::string& name, const std::string& scenario, const std::vector<std::string>& args,
                const Options& options = {});
std::string Route(const std::string& method, const std::string& path, const std::string& responses);
std::string Scenario(const std::vector<std::string>& routes);

}  // namespace redfish_rig
