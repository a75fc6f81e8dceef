// The rig of the HTTPS tests: a test CA mounted over libcurl's default trust store, the Redfish
// emulator serving a scenario in the sandbox's network namespace, and a driver program run
// against it with its output, the emulator's journal, the XARN record and the library log read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "emulator_scenario.h"

namespace redfish_test {

// One set per test process: ctest runs the cases as separate processes at the same time.
std::filesystem::path Pki();
// A CA and a server certificate it signed for the emulator's addresses, twice: "good" is
// trusted, "rogue" is not.
void MakePki();

struct Outcome {
    std::string out;
    std::vector<std::string> journal;
    std::string xarn;
    std::string log;

    // The value of the driver's output line "key=value" ("<missing>" when none).
    std::string value(const std::string& key) const;
    // Journal lines that contain `needle`.
    int count(const std::string& needle) const;
};

struct Options {
    std::string cert = "good";
    bool serve = true;
    std::vector<std::string> env;
    std::vector<std::string> fakes;
    std::vector<std::string> overlays;  // host folders whose changes stay in the sandbox
    std::string pre;                    // shell run in the sandbox before the driver
    std::string driver;                 // the driver program; "" is the transport driver
    std::string emulatorArgs;           // further options of the emulator (its hostile listeners)
};

Outcome RunCase(const std::string& name, const std::string& scenario, const std::vector<std::string>& args,
                const Options& options = {});

}  // namespace redfish_test
