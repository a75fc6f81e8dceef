// Krix install pairing and the USB storage check of the platform facade, run for real in
// the sandbox rig with a recording install script and recording module tools.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>

#include "sandbox/sandbox.h"

namespace {
namespace fs = std::filesystem;
using vk::test::Sandbox;
using vk::test::SandboxResult;

// A package folder whose name needs quoting in the shell.
const char* const kPackageFolder = "/opt/krix pkg $HOME";  // the rig remaps paths below /tmp

// This install script appends its first argument to krix.calls in the work folder, so the calls
// the facade makes can be counted and ordered afterwards.
const char* const kInstallScript =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$1\" >> \"$VK_SANDBOX_WORK/krix.calls\"\n"
    "exit 0\n";

// lsmod that lists usb_storage always ("present") or only once modprobe has run ("after").
std::string lsmod_script(const std::string& mode) {
    // Each run appends a line to lsmod.calls. In 'after' mode, usb_storage is listed only once
    // modprobe.calls exists, so the module shows as loaded only after modprobe has run. Any other
    // mode lists nothing.
    std::string script = "#!/bin/sh\necho call >> \"$VK_SANDBOX_WORK/fakes/lsmod.calls\"\n";
    if (mode == "present") script += "echo 'usb_storage 81920 0'\n";
    if (mode == "after") script += "[ -e \"$VK_SANDBOX_WORK/fakes/modprobe.calls\" ] && echo 'usb_storage 81920 0'\n";
    return script + "exit 0\n";
}

// The package folder receives a copy of the probe and the executable install script. The folder is
// single-quoted because its name holds a space and a dollar sign the shell must not expand.
Sandbox krix_sandbox(const std::string& name) {
    Sandbox sandbox(name);
    vk::test::write_text(sandbox.work() / "qbxhalcyrainstall.sh", kInstallScript);
    std::string folder = std::string("'") + kPackageFolder + "'";
    sandbox.pre("mkdir -p " + folder + " && cp '" VK_PLATFORM_PROBE "' " + folder +
                "/ && cp \"$VK_SANDBOX_WORK/qbxhalcyrainstall.sh\" " + folder + "/ && chmod 0755 " + folder +
                "/qbxhalcyrainstall.sh");
    return sandbox;
}

// Splits the text at line feeds. A last line without a line feed is still kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the probe copy inside the package folder and keeps the whole result for later file checks.
// It returns the stdout lines.
std::vector<std::string> probe(Sandbox& sandbox, const std::string& command, SandboxResult& result) {
    result =
        sandbox.run({std::string(kPackageFolder) + "/" + fs::path(VK_PLATFORM_PROBE).filename().string(), command});
    return lines_of(result.stdout_text);
}

// All four answers are 0, yet only one install and one uninstall are recorded. The repeated calls
// therefore reach the script only once in each direction.
TEST(PlatformSandbox, KrixInstallsOnceAndUninstallsAtTheLastRelease) {
    Sandbox sandbox = krix_sandbox("platform-krix-cycle");
    SandboxResult result;
    EXPECT_EQ(probe(sandbox, "krix-cycle", result),
              (std::vector<std::string>{"install=0", "install=0", "uninstall=0", "uninstall=0"}))
        << result.file("stderr");
    EXPECT_EQ(lines_of(result.file("krix.calls")), (std::vector<std::string>{"install", "uninstall"}));
}

// Every answer is 0, but the calls file is never created, so none of the three steps ran the
// script.
TEST(PlatformSandbox, UninstallWithoutInstallRunsNothing) {
    Sandbox sandbox = krix_sandbox("platform-krix-uninstall-first");
    SandboxResult result;
    EXPECT_EQ(probe(sandbox, "uninstall-first", result),
              (std::vector<std::string>{"uninstall=0", "install=0", "uninstall=0"}));
    EXPECT_FALSE(result.has("krix.calls"));
}

// A copy of the system's x86-64 libm is placed under the library's name in the fixed install
// folder. With it there, no step runs the script.
TEST(PlatformSandbox, KrixAlreadyPresentIsLeftAlone) {
    Sandbox sandbox = krix_sandbox("platform-krix-present");
    sandbox.pre(
        "mkdir -p /opt/orvane/qbx64/lib && cp \"$(ldconfig -p | awk '/libm.so.6 .*x86-64/ {print $NF; exit}')\" "
        "/opt/orvane/qbx64/lib/libqtbmi.so");
    SandboxResult result;
    EXPECT_EQ(probe(sandbox, "krix-cycle", result),
              (std::vector<std::string>{"install=0", "install=0", "uninstall=0", "uninstall=0"}));
    EXPECT_FALSE(result.has("krix.calls"));
}

// Each case checks twice, unloads, then checks again, and counts calls to the fake tools.
TEST(PlatformSandbox, UsbStorageCheckIsStoredUntilUnload) {
    struct Case {
        const char* name;
        const char* lsmod;
        int modprobe_status;
        std::vector<std::string> answers;
        std::size_t lsmod_calls;
        std::size_t modprobe_calls;
        std::size_t rmmod_calls;
    };
    const Case cases[] = {
        // Present already: one lsmod per check; nothing to unload.
        {"present", "present", 0, {"blocklisted=0", "blocklisted=0", "blocklisted=0"}, 2, 0, 0},
        // Loaded by the check: unloaded once, then checked afresh.
        {"loaded", "after", 0, {"blocklisted=0", "blocklisted=0", "blocklisted=0"}, 3, 1, 1},
        // Cannot be loaded: blocklisted, stored, and checked again after the unload.
        {"blocklisted", "absent", 1, {"blocklisted=1", "blocklisted=1", "blocklisted=1"}, 2, 2, 0},
    };
    // The kernel's modules.builtin file is located from the running release name.
    utsname info{};
    uname(&info);
    fs::path builtin = fs::path("/lib/modules") / info.release / "modules.builtin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox(std::string("platform-usb-") + c.name);
        vk::test::write_text(sandbox.work() / "lsmod.sh", lsmod_script(c.lsmod));
        vk::test::write_text(sandbox.work() / "empty", "");
        // When that file exists it is covered with an empty one. A usb_storage built into the host
        // kernel then cannot decide the answer.
        if (fs::exists(builtin)) sandbox.fixture((sandbox.work() / "empty").string(), builtin.string());
        sandbox.fake("lsmod").fake("modprobe", c.modprobe_status);
        // Overwrites the generic lsmod fake with the mode script, which still records each call.
        sandbox.pre("cp \"$VK_SANDBOX_WORK/lsmod.sh\" \"$VK_SANDBOX_WORK/fakes/lsmod\"");
        SandboxResult result = sandbox.run({VK_PLATFORM_PROBE, "usb"});
        EXPECT_EQ(lines_of(result.stdout_text), c.answers) << result.file("stderr");
        EXPECT_EQ(result.fake_calls("lsmod").size(), c.lsmod_calls);
        EXPECT_EQ(result.fake_calls("modprobe").size(), c.modprobe_calls);
        EXPECT_EQ(result.fake_calls("rmmod").size(), c.rmmod_calls);
    }
}

}  // namespace
