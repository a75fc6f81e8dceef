// The fuzz targets' replays run on the build host, as root and outside the sandbox: none may
// start the real IPMI library or open a device (physical memory, a disk, an IPMI device).
// Each target replays its seed corpus here inside the sandbox, whose fakes record lsmod,
// modprobe and rmmod and whose IPMI shim records every open of a device file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

struct Replay {
    fs::path target;
    fs::path corpus;
};

// VK_FUZZ_REPLAYS lists one "target corpus" pair a line.
std::vector<Replay> replays() {
    std::vector<Replay> found;
    std::istringstream in(read_text(VK_FUZZ_REPLAYS));
    for (std::string target, corpus; in >> target >> corpus;) found.push_back({target, corpus});
    return found;
}

TEST(FuzzReplays, NoTargetRunsAModuleCommandOrOpensADevice) {
    const std::vector<Replay> all = replays();
    ASSERT_FALSE(all.empty());
    for (const Replay& replay : all) {
        const std::string name = replay.target.filename().string();
        // No module listed: a library that checks the modules would go on to load them.
        Sandbox sandbox("fuzz_isolation_" + name);
        sandbox.lsmod_modules({}).record_device_opens();
        SandboxResult r = sandbox.run({replay.target.string(), replay.corpus.string()});
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.stdout_text;
        for (const char* program : {"lsmod", "modprobe", "rmmod", "insmod"}) {
            EXPECT_EQ(r.fake_calls(program), std::vector<std::string>{}) << name << " ran " << program;
        }
        const std::vector<std::string> record = r.shim_record();
        for (const char* open : {"open ", "scsi-open ", "device-open "}) {
            EXPECT_EQ(lines_starting(record, open), std::vector<std::string>{}) << name;
        }
    }
}

}  // namespace
}  // namespace vk::test
