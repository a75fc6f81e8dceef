// The layout steps after the extraction in every flow: a tree of any depth is moved, made
// executable and checked with a bounded number of descriptors; a step that fails anyway ends
// the run with its reason, whichever flow runs it; and an entry in a moved folder's namesake
// directly inside it, which the moves would not take where the checks looked, is refused before
// anything is written. The archives are written by python's zipfile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 600;
const std::string kRollbackSupported =
    "<FMPWrappers><FMPWrapperInformation identifier=\"fw1\" name=\"Brask\"><Update supported=\"true\" "
    "rollback=\"true\"/></FMPWrapperInformation></FMPWrappers>\n";
constexpr char kLaidOutFailure[] = "The unpacked package cannot be laid out: the content of l64 cannot be moved up: ";

// A network adapter package with rollback, whose rollback program notes that it ran.
SilentPackage adapter_with_rollback() {
    SilentPackage p;
    p.extra_elements = kRollbackSupported;
    p.extra_files["updaterollback/UpdRollBack"] = "#!/bin/sh\npwd > /opt/orvane/fake-bmc/rb.cwd\nexit 0\n";
    return p;
}

// The package of `spec` with the archive written by python's zipfile, with `extra` entries
// (see layout_archives.py) added.
fs::path zipfile_package(const fs::path& folder, const SilentPackage& spec, const std::vector<std::string>& extra) {
    (void)build_silent_package(folder / "src", spec);
    const fs::path archive = folder / "layout.zip";
    std::string command = std::string("python3 ") + VK_LAYOUT_ARCHIVES + " " + archive.string() + " " +
                          (folder / "src" / "payload-src").string();
    for (const std::string& entry : extra) command += " '" + entry + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("no archive: " + command);
    const fs::path package = folder / "pkg" / "Network_Firmware_7XK2P_LN64_22.5.7_A00.BIN";
    fs::create_directories(package.parent_path());
    write_text(package, read_text(package_stub_executable(PackageStub::FakeBmc)) + read_text(archive));
    fs::permissions(package, fs::perms::owner_all);
    return package;
}

// The deep pair: "l64/a/.../a/f" and "a/.../a/g", which meet once "l64" is moved up.
fs::path deep_package(const fs::path& folder) {
    const std::string depth = std::to_string(kDepth);
    return zipfile_package(folder, adapter_with_rollback(), {"l64/DEEP:" + depth + "/f=f\n", "DEEP:" + depth + "/g=g\n"});
}

std::string deep_path(const std::string& top, const std::string& name) {
    std::string path = top;
    for (int i = 0; i < kDepth; ++i) path += "/a";
    return path + "/" + name;
}

struct Flow {
    const char* name;
    std::vector<std::string> args;
    const char* done;  // what the console says when the flow went through
};

const std::vector<Flow>& flows() {
    static const std::vector<Flow> all = {
        {"quiet", {"-q"}, "Execution completed successfully."},
        {"extract", {"--extract", "/tmp/out"}, "Successfully extracted to /tmp/out"},
        {"interactive", {}, "The update completed successfully"},
        {"urb", {"--urb"}, ""},
    };
    return all;
}

SandboxResult run_with_open_files(Sandbox& sandbox, const fs::path& package, const Flow& flow, int open_files) {
    sandbox.input("yes\n");
    sandbox.post("cp /opt/orvane/fake-bmc/rb.* \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
    sandbox.post("test -f '" + deep_path("/tmp/out", "f") + "' && test -f '" + deep_path("/tmp/out", "g") +
                 "' && touch \"$VK_SANDBOX_WORK/deep.extracted\" || true");
    std::vector<std::string> command{"/bin/sh", "-c",
                                     "ulimit -n " + std::to_string(open_files) + " && exec \"$0\" \"$@\"",
                                     package.string()};
    command.insert(command.end(), flow.args.begin(), flow.args.end());
    return sandbox.run(command);
}

// Under the usual limit of open files every flow moves, checks and runs the 600 levels.
TEST(PackageLayout, TreeOfAnyDepthIsLaidOutUnderTheUsualLimit) {
    for (const Flow& flow : flows()) {
        Sandbox sandbox = interactive_sandbox(std::string("deep_layout_") + flow.name);
        const fs::path package = deep_package(sandbox.work());
        SandboxResult r = run_with_open_files(sandbox, package, flow, 1024);
        EXPECT_EQ(r.exit_code, 0) << flow.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find("cannot be laid out"), std::string::npos) << flow.name << ": " << r.stdout_text;
        if (*flow.done != '\0') {
            EXPECT_NE(r.stdout_text.find(flow.done), std::string::npos) << flow.name;
        }
        if (flow.args.empty() || flow.args[0] != "--extract") continue;
        EXPECT_TRUE(r.has("deep.extracted")) << "f and g do not both stand 600 levels down";
    }
}

// With too few descriptors for the move, the move fails: every flow says so with the reason and
// fails; nothing of the package runs and nothing is left extracted.
TEST(PackageLayout, FailedMoveFailsEveryFlowWithItsReason) {
    constexpr int kTooFewOpenFiles = 40;
    for (const Flow& flow : flows()) {
        Sandbox sandbox = interactive_sandbox(std::string("deep_layout_failed_") + flow.name);
        const fs::path package = deep_package(sandbox.work());
        SandboxResult r = run_with_open_files(sandbox, package, flow, kTooFewOpenFiles);
        const std::string support = r.log(kSupportLog);
        EXPECT_EQ(r.exit_code, 1) << flow.name << ": " << r.stdout_text << "\n---\n" << support;
        EXPECT_NE(r.stdout_text.find(kLaidOutFailure), std::string::npos) << flow.name << ": " << r.stdout_text;
        EXPECT_NE(r.stdout_text.find("Too many open files"), std::string::npos) << flow.name << ": " << r.stdout_text;
        EXPECT_NE(support.find(kLaidOutFailure), std::string::npos) << flow.name;
        if (*flow.done != '\0') {
            EXPECT_EQ(r.stdout_text.find(flow.done), std::string::npos) << flow.name;
        }
        EXPECT_EQ(r.stdout_text.find("Executing update"), std::string::npos) << flow.name;
        EXPECT_FALSE(r.has("rb.cwd")) << flow.name << ": the rollback program ran";
        EXPECT_FALSE(r.has("deep.extracted")) << flow.name;
    }
    // The place is named escaped once: a folder named in Latin-1 shows its byte as "\xe9".
    Sandbox sandbox = interactive_sandbox("deep_layout_failed_extract_latin1");
    const fs::path package = deep_package(sandbox.work());
    const Flow latin1 = {"extract_latin1", {"--extract", "/tmp/caf\xe9"}, "Successfully extracted"};
    SandboxResult r = run_with_open_files(sandbox, package, latin1, kTooFewOpenFiles);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find(std::string(kLaidOutFailure) + "\"/tmp/caf\\xe9/"), std::string::npos)
        << r.stdout_text;
    EXPECT_NE(r.log(kSupportLog).find(std::string(kLaidOutFailure) + "\"/tmp/caf\\xe9/"), std::string::npos);
}

// "updaterollback/updaterollback/a/l -> ../.." would be merged into "updaterollback/a" by the move
// of "updaterollback" and then moved up to "a/l", where "../.." leads out; "l64/l64/l64/x" would
// make the move of "l64" fail. Both are refused before anything is written, in every flow that
// extracts, and the rollback program never runs.
TEST(PackageLayout, EntryInAMovedFoldersNamesakeIsRefusedAtExtraction) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> args;
        const char* logged;
    };
    const char* rollback =
        "\"updaterollback/updaterollback/a/l\" stands at \"updaterollback/updaterollback/a/l\", in a folder "
        "\"updaterollback\" directly inside the folder \"updaterollback\" whose content the run moves up";
    const char* platform =
        "\"l64/l64/l64/x\" stands at \"l64/l64/l64/x\", in a folder \"l64\" directly inside the folder \"l64\" whose "
        "content the run moves up";
    const std::vector<std::string> rollback_link = {"updaterollback/a/x=x\n", "link:updaterollback/updaterollback/a/l=../.."};
    const Case cases[] = {
        {"rollback_quiet", rollback_link, {"-q"}, rollback},
        {"rollback_urb", rollback_link, {"--urb"}, rollback},
        {"platform_quiet", {"l64/l64/l64/x=x\n"}, {"-q"}, platform},
        {"platform_extract", {"l64/l64/l64/x=x\n"}, {"--extract", "/tmp/out"}, platform},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = interactive_sandbox(std::string("namesake_") + c.name);
        const fs::path package = zipfile_package(sandbox.work(), adapter_with_rollback(), c.entries);
        sandbox.post("cp /opt/orvane/fake-bmc/rb.* \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
        sandbox.post("test -e /tmp/out && find /tmp/out > \"$VK_SANDBOX_WORK/written\" || true");
        std::vector<std::string> command{package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        const std::string support = r.log(kSupportLog);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_NE(support.find(c.logged), std::string::npos) << c.name << ": " << support;
        EXPECT_NE(r.stdout_text.find("The package is built wrongly: "), std::string::npos) << c.name << ": "
                                                                                           << r.stdout_text;
        EXPECT_NE(r.stdout_text.find(c.logged), std::string::npos) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find("Executing update"), std::string::npos) << c.name;
        EXPECT_EQ(r.stdout_text.find("Successfully extracted"), std::string::npos) << c.name;
        EXPECT_FALSE(r.has("rb.cwd")) << c.name << ": the rollback program ran";
        EXPECT_EQ(r.file("written"), "") << c.name;
    }
}

}  // namespace
}  // namespace vk::test
