// The release notes of an interactive update, as the pager receives them.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vk::test
