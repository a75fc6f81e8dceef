/*
 * Sets up one PKI per test process with the openssl command line, then runs each case in a
 * sandbox. For each case it writes the scenario file and mounts the "good" CA over the system
 * trust store. It starts the emulator in the background with the chosen certificate set and runs
 * the driver through env. Afterwards it reads back stdout, the emulator's journal, the XARN record
 * and the library logs. MakePki must run before RunCase, which reads certificates under Pki();
 * both derive the same path from the process id.
 */
#include "https_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "sandbox/sandbox.h"

namespace redfish_test {

namespace fs = std::filesystem;
using vk::test::write_text;

namespace {
constexpr char kTrustStore[] = "/etc/ssl/certs/ca-certificates.crt";

// Output is discarded. A failed command is a fatal gtest failure, which returns only from this
// helper, so MakePki goes on with its next command.
void Openssl(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}
}  // namespace

fs::path Pki() { return vk::test::test_output_root() / ("redfish_pki_" + std::to_string(::getpid())); }

// P-256 keys: each test process makes five, and an RSA key costs a quarter second.
void MakePki() {
    fs::create_directories(Pki());
    for (const std::string name : {"good", "rogue"}) {
        const std::string dir = (Pki() / name).string();
        fs::create_directories(dir);
        write_text(dir + "/san.cnf", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n");
        Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=test-ca-" + name +
                " -keyout " + dir + "/ca.key -out " + dir + "/ca.pem");
        Openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=bmc -keyout " + dir +
                "/server.key -out " + dir + "/server.csr");
        Openssl("x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
                "/ca.key -CAcreateserial -days 2 -extfile " + dir + "/san.cnf -out " + dir + "/server.pem");
    }
    // Signed by the trusted CA, but for another host: only host verification refuses it.
    const std::string good = (Pki() / "good").string();
    const std::string dir = (Pki() / "other_host").string();
    fs::create_directories(dir);
    write_text(dir + "/san.cnf", "subjectAltName=IP:10.9.9.9,DNS:other.example\n");
    Openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=other -keyout " + dir +
            "/server.key -out " + dir + "/server.csr");
    Openssl("x509 -req -in " + dir + "/server.csr -CA " + good + "/ca.pem -CAkey " + good +
            "/ca.key -CAcreateserial -days 2 -extfile " + dir + "/san.cnf -out " + dir + "/server.pem");
}

// Takes the first line that starts with "key=". The "=" keeps "rc" from matching "rc2=": with out
// "rc=0x0\nrc2=0x5", value("rc2") gives "0x5".
std::string Outcome::value(const std::string& key) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<missing>";
}

// Counts matching journal lines, not occurrences, so a line with two matches counts once.
int Outcome::count(const std::string& needle) const {
    return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                          [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// The trust store always holds the good CA, so serving "rogue" fails chain verification and
// "other_host" fails only the host check. The pre shell brings up loopback in the sandbox, starts
// the emulator on both loopback addresses at port 8443, and waits up to 100 × 0.05 s = 5 s for its
// ready file, then continues either way. The post shell stops the emulator and copies the driver's
// files into the work folder, where result.file reads them.
Outcome RunCase(const std::string& name, const std::string& scenario, const std::vector<std::string>& args,
                const Options& options) {
    vk::test::Sandbox sandbox("redfish_https/" + name);
    const fs::path scenarioFile = sandbox.work().parent_path() / (name + ".scenario.json");
    write_text(scenarioFile, scenario);
    const std::string dir = (Pki() / options.cert).string();
    sandbox.fixture((Pki() / "good" / "ca.pem").string(), kTrustStore);
    std::string pre = "ip link set lo up";
    if (options.serve) {
        pre += std::string("; /usr/bin/python3 ") + REDFISH_EMULATOR + " --cert " + dir + "/server.pem --key " + dir +
               "/server.key --listen 127.0.0.1 --listen ::1 --port 8443 --scenario " + scenarioFile.string() +
               " --journal \"$VK_SANDBOX_WORK/journal.jsonl\" --ready /tmp/emulator.ready " + options.emulatorArgs +
               " & echo $! > /tmp/emulator.pid; for i in $(seq 100); do [ -e /tmp/emulator.ready ] && break; sleep "
               "0.05; done";
    }
    sandbox.pre(pre);
    sandbox.post(
        "if [ -e /tmp/emulator.pid ]; then kill $(cat /tmp/emulator.pid) || true; fi; "
        "for f in redfish_xarn_message.json driver.log debug_status.log; do "
        "if [ -e $f ]; then cp $f \"$VK_SANDBOX_WORK/\"; fi; done");
    for (const std::string& fake : options.fakes) sandbox.fake(fake);
    for (const std::string& folder : options.overlays) sandbox.overlay(folder);
    if (!options.pre.empty()) sandbox.pre(options.pre);
    // Running through /usr/bin/env lets the NAME=value entries of options.env precede the driver
    // and its arguments.
    std::vector<std::string> command{"/usr/bin/env"};
    command.insert(command.end(), options.env.begin(), options.env.end());
    command.push_back(options.driver.empty() ? REDFISH_DRIVER : options.driver);
    command.insert(command.end(), args.begin(), args.end());
    const vk::test::SandboxResult result = sandbox.run(command);
    Outcome outcome;
    outcome.out = result.stdout_text;
    std::istringstream lines(result.file("journal.jsonl"));
    for (std::string line; std::getline(lines, line);) outcome.journal.push_back(line);
    outcome.xarn = result.file("redfish_xarn_message.json");
    // Both logs are joined in one string, driver.log first.
    outcome.log = result.file("driver.log") + result.file("debug_status.log");
    return outcome;
}

}  // namespace redfish_test
