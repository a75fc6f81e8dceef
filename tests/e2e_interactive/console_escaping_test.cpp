// Texts from outside on the console: every place where a text of the package, a plug-in or a
// document reaches the console shows it escaped, so a line feed in it cannot print a line that
// reads as the run's result, and no control sequence reaches the terminal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

// A line feed that would start a forged result line, a C1 CSI and direction controls that would
// turn the order of what follows, as XML character references.
const std::string kForgedXml = "&#10;Exit code = 0 (Execution completed successfully.)&#x9b;2J&#x200F;&#x61C;";
// The same as the console shows it.
const std::string kForgedShown =
    "\\x0aExit code = 0 (Execution completed successfully.)\\xc2\\x9b2J\\xe2\\x80\\x8f\\xd8\\x9c";

// An inventory plug-in that fails with `message` in its document.
std::string failing_inventory(const std::string& message) {
    return "cat > inv.xml <<'DOC'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\">\n"
           "  <SPStatus result=\"false\"><Message id=\"0\">" +
           message + "</Message></SPStatus>\n</TQXInventory>\nDOC\ncat inv.xml\nexit 0\n";
}

std::string hard_dependency(const std::string& version) {
    return "<Dependency componentType=\"FRMW\" componentID=\"25227\" version=\"" + version + "\" path=\"h/1\"/>";
}

struct Row {
    const char* scenario;
    std::function<void(SilentPackage&)> change;
    std::vector<std::string> args;
    std::string input;  // answers typed
    std::string shown;  // the console line that carries the text, escaped
};

std::vector<Row> rows() {
    return {
        // The inventory plug-in's failure message, silent and interactive.
        {"console_silent_inventory_message",
         [](SilentPackage& p) { p.inventory_extra = failing_inventory("Inventory broke" + kForgedXml); },
         {"-q"},
         "",
         "\nInventory broke" + kForgedShown + "\n"},
        {"console_interactive_inventory_message",
         [](SilentPackage& p) { p.inventory_extra = failing_inventory("Inventory broke" + kForgedXml); },
         {},
         "yes\n",
         "\nInventory broke" + kForgedShown + "\n"},
        // The validation message quotes the installed version from the inventory document...
        {"console_silent_validation_message",
         [](SilentPackage& p) { p.installed_version = "22.1.0" + kForgedXml; },
         {"-q", "-c"},
         "",
         "   Installed version: 22.1.0" + kForgedShown + "\n"},
        // ... and a dependency's version from package.xml.
        {"console_interactive_validation_message",
         [](SilentPackage& p) { p.dependencies = hard_dependency("8.00.00.00" + kForgedXml); },
         {},
         "no\n",
         "Required version:  8.00.00.00" + kForgedShown + "\n"},
        // The selective-update details quote the inventory document.
        {"console_query_inventory_details",
         [](SilentPackage& p) {
             p.root_attributes = "supportsSelectiveUpdate=\"true\"";
             p.installed_version = "22.1.0" + kForgedXml;
         },
         {"-q", "-qi"},
         "",
         "\nNIC.Slot.1-1,22.1.0" + kForgedShown + "\n"},
        // The version notes of the package keep their lines, nothing else.
        {"console_version_notes",
         [](SilentPackage& p) {
             p.version_text =
                 "Network Firmware 22.5.7\n\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                 "2J\n";
         },
         {"-v", "-q"},
         "",
         "\nNetwork Firmware 22.5.7\n\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b2J\n"},
    };
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.scenario; }

class ConsoleEscaping : public ::testing::TestWithParam<Row> {};

TEST_P(ConsoleEscaping, TextFromOutsideIsShownEscaped) {
    const Row& row = GetParam();
    Sandbox sandbox = interactive_sandbox(row.scenario);
    sandbox.input(row.input);
    SilentPackage p;
    row.change(p);
    std::vector<std::string> command = {build_silent_package(sandbox.work(), p).string()};
    command.insert(command.end(), row.args.begin(), row.args.end());
    const SandboxResult r = sandbox.run(command);
    EXPECT_NE(r.stdout_text.find(row.shown), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("\nExit code = 0"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find('\x1b'), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("\xc2\x9b"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find('\x07'), std::string::npos) << r.stdout_text;
    for (const char* direction : {"\xe2\x80\x8f", "\xd8\x9c"}) {
        EXPECT_EQ(r.stdout_text.find(direction), std::string::npos) << r.stdout_text;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ConsoleEscaping, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.scenario; });

}  // namespace
}  // namespace vk::test
