// The release notes of an interactive update, as the pager receives them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

std::string display_element(const std::string& name, const std::string& text) {
    return "<" + name + "><Display lang=\"en\"><![CDATA[" + text + "]]></Display></" + name + ">\n";
}

std::string brand(const std::string& text) {
    return "<Brand><Display lang=\"en\"><![CDATA[" + text + "]]></Display><Model systemID=\"0C00\"/></Brand>";
}

TEST(ReleaseNotes, PagerReceivesTheTenSectionsExactly) {
    Sandbox sandbox = interactive_sandbox("interactive_release_notes");
    sandbox.input("no\n");
    SilentPackage p;
    p.root_attributes = "releaseDate=\"May 01, 2026\" rebootRequired=\"true\"";
    p.extra_elements = display_element("Name", "Brask Network Firmware") +
                       display_element("Description", "Fixes the link flap.") +
                       display_element("RevisionHistory", "- Link flap fixed") + "<SupportedSystems>" + brand("Zeta") +
                       brand("PowerBlade") + brand("Alpha") + brand("alpha") +
                       "</SupportedSystems>\n<SupportedOperatingSystems><OperatingSystem osVendor=\"SUSE\" "
                       "osArch=\"64-bit\"><Display lang=\"en\"><![CDATA[SUSE Linux 15]]></Display></OperatingSystem>"
                       "</SupportedOperatingSystems>\n";
    p.extra_files["KEVInfo.txt"] = "KEV note line";
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), p).string()});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    const std::string expected =
        "Copyright (C) 2026 Orvane, Inc. All rights reserved."
        "\n\nRelease Title\nBrask Network Firmware"
        "\n\nRelease Date\nMay 01, 2026"
        "\n\nReboot Required\nYES"
        "\n\nDescription\nFixes the link flap."
        "\n\nSupported Device(s)\nBrask 57414 Adapter\n"
        "\n\nSupported Systems\nAlpha\nPowerBlade\nZeta\nalpha\n"
        "\n\nSupported Operating System(s)\n\nSUSE Linux 15\n"
        "\n\nFixes / Enhancements\n- Link flap fixed"
        "\n\nImportant Device Information\n"
        "\n\nKEV Information\nKEV note line\n";
    EXPECT_EQ(r.file("less.stdin"), expected);
    EXPECT_EQ(r.file("less.env").rfind("-PPage notes with 'less', press 'q' to continue;", 0), 0u);
    // The notes come before the update's first console line.
    EXPECT_EQ(r.stdout_text.rfind("Collecting inventory...", 0), 0u) << r.stdout_text;
}

TEST(ReleaseNotes, LongKevInformationArrivesWhole) {
    std::string kev_info;
    for (int line = 0; kev_info.size() < 200 * 1024; ++line) kev_info += "KEV line " + std::to_string(line) + "\n";
    for (const bool version_command : {false, true}) {
        Sandbox sandbox = interactive_sandbox(version_command ? "interactive_long_version" : "interactive_long_notes");
        sandbox.input("no\n");
        SilentPackage p;
        p.extra_files[version_command ? "Version.txt" : "KEVInfo.txt"] = kev_info;
        std::vector<std::string> command = {build_silent_package(sandbox.work(), p).string()};
        if (version_command) command.push_back("-v");
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
        const std::string received = r.file("less.stdin");
        ASSERT_GE(received.size(), kev_info.size() + 1) << version_command;
        EXPECT_EQ(received.substr(received.size() - kev_info.size() - 1), kev_info + "\n") << version_command;
    }
}

// What stands at "less" on the machine: nothing, a program that cannot run, or one that quits
// at once as a user who pressed 'q' would.
struct PagerKind {
    const char* name;
    const char* program;  // the text of /usr/bin/less; nullptr: no "less" anywhere
    bool printed;         // the text is printed on the console in its place
};

constexpr PagerKind kPagerKinds[] = {
    {"absent", nullptr, true},
    // execve fails (the interpreter is missing): the start itself reports it.
    {"cannot_exec", "#!/nonexistent/vk-shell\n", true},
    // Found and started, but not run: as the dynamic loader ends a program whose libraries are
    // missing, and glibc before 2.24 a start whose exec failed.
    {"not_run", "#!/bin/sh\nexit 127\n", true},
    // The pager ran and the user quit it before reading: the run prints nothing more.
    {"quit_at_once", "#!/bin/sh\nexit 0\n", false},
};

// The sandbox of a run whose machine has the pager `kind`.
Sandbox sandbox_with_pager(const std::string& name, const PagerKind& kind) {
    Sandbox sandbox = silent_sandbox(name);
    if (kind.program == nullptr) {
        sandbox.overlay("/usr/bin").pre("rm -f /usr/bin/less /usr/local/bin/less /usr/sbin/less");
    } else {
        const std::filesystem::path less = sandbox.work() / "os-bin" / "less";
        write_text(less, kind.program);
        std::filesystem::permissions(less, std::filesystem::perms::owner_all);
        sandbox.fixture(less.string(), "/usr/bin/less");
    }
    return sandbox;
}

// The version text and the interactive update's release notes reach the console where the pager
// cannot start, as "-v -q" prints them; a pager that ran and was quit leaves the console to it.
TEST(ReleaseNotes, TextIsPrintedWhereThePagerCannotStart) {
    for (const PagerKind& kind : kPagerKinds) {
        for (const bool version_command : {true, false}) {
            const std::string name = std::string(version_command ? "pager_version_" : "pager_notes_") + kind.name;
            SCOPED_TRACE(name);
            Sandbox sandbox = sandbox_with_pager(name, kind);
            sandbox.input("no\n");
            SilentPackage p;
            p.extra_files["Version.txt"] = "Version note of the package\n";
            p.extra_elements = display_element("Name", "Brask Network Firmware");
            std::vector<std::string> command = {build_silent_package(sandbox.work(), p).string()};
            if (version_command) command.push_back("-v");
            SandboxResult r = sandbox.run(command);
            EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
            const std::vector<std::string> shown =
                version_command ? std::vector<std::string>{"Update Package 26.07.04 (BLD_52) \n"
                                                           "Copyright (C) 2026 Orvane, Inc. All rights reserved.\n"
                                                           "Version note of the package\n"}
                                : std::vector<std::string>{"Copyright (C) 2026 Orvane, Inc. All rights reserved."
                                                           "\n\nRelease Title\nBrask Network Firmware\n",
                                                           "\n\nKEV Information\n", "Collecting inventory...",
                                                           "Continue? Y/N"};
            EXPECT_EQ(missing_in_order(r.stdout_text, shown).empty(), kind.printed) << r.stdout_text;
            if (!kind.printed) {
                EXPECT_EQ(r.stdout_text.find("Copyright"), std::string::npos) << r.stdout_text;
            }
            if (!version_command) {
                EXPECT_NE(r.stdout_text.find("no entered; user chose not to update"), std::string::npos);
            }
        }
    }
}

// A pager that ends by an interrupt ends the run by it (the pager's own key, typed before the
// pager took it), but not where the caller started the run with interrupts ignored (a script's
// background command): that interrupt is not the run's, and "-v" succeeds. The pager here ends
// itself by SIGINT with the default action, whatever it inherited.
TEST(ReleaseNotes, APagerEndedByAnInterruptEndsTheRunUnlessTheCallerIgnoresInterrupts) {
    const PagerKind interrupted{"interrupted",
                                "#!/bin/sh\ncat > /dev/null\nexec python3 -c 'import os, signal; "
                                "signal.signal(signal.SIGINT, signal.SIG_DFL); os.kill(os.getpid(), signal.SIGINT)'\n",
                                false};
    const struct {
        const char* name;
        const char* launch;
        int exit_code;
    } rows[] = {
        {"pager_interrupted", "exec \"$0\" -v", 128 + SIGINT},
        {"pager_interrupted_caller_ignores", "\"$0\" -v & wait $!", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox = sandbox_with_pager(row.name, interrupted);
        SilentPackage p;
        p.extra_files["Version.txt"] = "Version note of the package\n";
        SandboxResult r = sandbox.run({"/bin/sh", "-c", row.launch, build_silent_package(sandbox.work(), p).string()});
        EXPECT_EQ(r.exit_code, row.exit_code) << r.stdout_text;
        EXPECT_NE(r.log(kPackageLog)
                      .find("Update Package finished.  Exit code = " + std::to_string(row.exit_code == 0 ? 0 : 1)),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace vk::test
