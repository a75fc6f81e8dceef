// Controller record construction from the package file and the execution-result status.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "controller/package_load.h"
#include "controller/result_status.h"
#include "fixtures/fake_front_end.h"
#include "test_documents.h"
#include "tools/package_builder.h"
#include "vk_file_manager/package_file.h"

namespace vk {
namespace {

// Makes `path` the running package file for the test's duration.
class PackageFileScope {
public:
    // Registers the path together with a read-only descriptor, so parse_package_xml reads from
    // this file.
    explicit PackageFileScope(const std::string& path) {
        lock_package_file().store(path, ::open(path.c_str(), O_RDONLY));
    }
    // Clearing on exit keeps a later test from parsing this test's file.
    ~PackageFileScope() { lock_package_file().clear(); }
};

TEST(PackageLoadTest, DescriptionAndKevInfoComeFromTheArchive) {
    test::TempFolder folder;
    test::write_file(folder / "stub", test::fake_front_end("front end"));
    test::write_utf16_file(
        folder / "payload/package.xml",
        test::package_xml("FRMW", "22.5.7", "<SupportedDevices><Device componentID=\"5\"/></SupportedDevices>"));
    test::write_file(folder / "payload/KEVInfo.txt", "Package information\n");
    std::string error;
    // build_package fills error on failure, and the assertion prints it.
    ASSERT_TRUE(
        tools::build_package({folder / "stub", folder / "payload", {}, false, false, 0}, folder / "pkg.BIN", error))
        << error;
    PackageFileScope scope((folder / "pkg.BIN").string());
    const SelfExtractableController controller = parse_package_xml();
    EXPECT_EQ(controller.package_xml.vendor_version, "22.5.7");
    EXPECT_EQ(controller.package_xml.component_type, "FRMW");
    // R1 is expected although only the type and version are passed to package_xml.
    EXPECT_EQ(controller.package_xml.release_id, "R1");
    ASSERT_EQ(controller.package_xml.supported_devices.size(), 1u);
    EXPECT_EQ(controller.kev_info_text, "Package information\n");
    // Parsing the description does not extract or prepare anything: no extraction folder and
    // prepared stays false.
    EXPECT_TRUE(controller.extraction_dir.empty());
    EXPECT_FALSE(controller.prepared);
}

// A file with no archive is not an error; it yields PackageXml::default_value() and empty KEVInfo
// text.
TEST(PackageLoadTest, FileWithoutArchiveGivesTheDefaultDescription) {
    test::TempFolder folder;
    test::write_file(folder / "plain.BIN", "no archive here");
    PackageFileScope scope((folder / "plain.BIN").string());
    const SelfExtractableController controller = parse_package_xml();
    EXPECT_EQ(controller.package_xml, PackageXml::default_value());
    EXPECT_TRUE(controller.kev_info_text.empty());
}

// package_reboot is copied into package_xml.reboot_required; applied and results are what
// get_updatexml_status must report.
struct UpdateCase {
    std::string name;
    std::string document;  // written as update.xml ("" : none)
    bool package_reboot;
    std::uint8_t status;
    bool applied;
    std::size_t results;
};

std::string execution(const std::string& body) { return "<TQXExecution lang=\"en\">" + body + "</TQXExecution>"; }

std::string updated_device(const std::string& name, bool ok) {
    return "<Device display=\"" + name + "\"><Application display=\"app\" version=\"2.0\"><SPStatus result=\"" +
           (ok ? "true" : "false") + "\"><Message id=\"1\">" + name +
           " message</Message></SPStatus></Application></Device>";
}

// The cases show that a package-level reboot flag turns success into reboot, and that one failed
// device among two means failure while applied stays true. A <RebootRequired>1</RebootRequired>
// gives reboot without the package flag. A missing document gives failure, not applied and no
// results.
TEST(UpdateStatusTest, Table) {
    const std::vector<UpdateCase> cases = {
        {"overall success", execution("<SPStatus result=\"true\"/>"), false, kUpdateStatusSuccess, true, 1},
        {"overall success, package reboot", execution("<SPStatus result=\"true\"/>"), true, kUpdateStatusReboot, true,
         1},
        {"overall failure", execution("<SPStatus result=\"false\"><Message id=\"2\">bad</Message></SPStatus>"), false,
         kUpdateStatusFailure, false, 1},
        {"one device failed", execution(updated_device("a", true) + updated_device("b", false)), false,
         kUpdateStatusFailure, true, 2},
        {"document reboot", execution(updated_device("a", true) + "<RebootRequired>1</RebootRequired>"), false,
         kUpdateStatusReboot, true, 1},
        {"no document", "", false, kUpdateStatusFailure, false, 0},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so an update.xml from an earlier case cannot leak into the "no
        // document" case.
        test::TempFolder folder;
        if (!c.document.empty()) {
            test::write_file(folder / "update.xml", c.document);
        }
        SelfExtractableController controller;
        controller.extraction_dir = folder.str();
        controller.package_xml.reboot_required = c.package_reboot;
        // With no KEVConfig.xml and nothing reported by the action, the document read is
        // update.xml.
        const UpdateStatus status = get_updatexml_status(controller, false, ActionResult{});
        EXPECT_EQ(status.status, c.status);
        EXPECT_EQ(status.applied, c.applied);
        EXPECT_EQ(status.results.size(), c.results);
    }
}

// An execution plug-in configured with "normal.xml" and, for -f, "forced.xml".
void write_two_output_names(const test::TempFolder& folder) {
    // Gives the normal and forced routes different output names, so the resulting status shows
    // which file was read.
    test::write_file(folder / "KEVConfig.xml",
                     "<KEVConfig><Plugins><Plugin description=\"Execution\" timeout=\"60\">"
                     "<CliToFile><Command>up.sh</Command><Output>normal.xml</Output></CliToFile>"
                     "<CliforceToFile><Command>up.sh -f</Command><Output>forced.xml</Output></CliforceToFile>"
                     "</Plugin></Plugins></KEVConfig>");
}

// Only forced.xml exists. Force reads it and succeeds, while the unforced call on the same
// controller looks for normal.xml and reports failure.
TEST(UpdateStatusTest, ForceReadsTheForcedOutputName) {
    test::TempFolder folder;
    write_two_output_names(folder);
    test::write_file(folder / "forced.xml", execution(updated_device("dev", true)));
    SelfExtractableController controller;
    controller.extraction_dir = folder.str();
    UpdateStatus status = get_updatexml_status(controller, true, ActionResult{});
    EXPECT_EQ(status.status, kUpdateStatusSuccess);
    ASSERT_EQ(status.results.size(), 1u);
    EXPECT_EQ(status.results[0].device_name, "dev");
    EXPECT_EQ(status.results[0].application_name, "app");
    EXPECT_EQ(status.results[0].version, "2.0");
    EXPECT_EQ(status.results[0].messages, std::vector<std::string>{"dev message"});
    EXPECT_EQ(get_updatexml_status(controller, false, ActionResult{}).status, kUpdateStatusFailure);
}

// What the execution action reported decides which document is read, and a plug-in killed at
// its time-out failed whatever it left behind.
TEST(UpdateStatusTest, TheExecutionActionsReportDecides) {
    test::TempFolder folder;
    write_two_output_names(folder);
    // Output.xml and forced.xml describe a success and normal.xml a failure, so each expected
    // status identifies the document read.
    test::write_file(folder / "Output.xml", execution(updated_device("dev", true)));
    test::write_file(folder / "normal.xml", execution(updated_device("dev", false)));
    test::write_file(folder / "forced.xml", execution(updated_device("dev", true)));
    SelfExtractableController controller;
    controller.extraction_dir = folder.str();
    struct Case {
        const char* name;
        bool force;
        ActionResult execution;
        std::uint8_t status;
    };
    // A reported output name wins over the force flag. Output.xml succeeds unforced even though
    // normal.xml is configured. An empty ActionResult falls back to the configured name, here
    // forced.xml. The last case still fails despite forced.xml holding a success, since that
    // report has its final field set.
    const Case cases[] = {
        {"pass-through route, forced", true, ActionResult{0, "", "Output.xml", false}, kUpdateStatusSuccess},
        {"pass-through route", false, ActionResult{0, "", "Output.xml", false}, kUpdateStatusSuccess},
        {"configured route", false, ActionResult{0, "", "normal.xml", false}, kUpdateStatusFailure},
        {"nothing reported, forced", true, ActionResult{}, kUpdateStatusSuccess},
        {"timed out after a success document", true, ActionResult{1, "", "forced.xml", true}, kUpdateStatusFailure},
    };
    for (const Case& c : cases) {
        const UpdateStatus status = get_updatexml_status(controller, c.force, c.execution);
        EXPECT_EQ(status.status, c.status) << c.name;
        // In all these cases applied holds exactly when the status is success.
        EXPECT_EQ(status.applied, c.status == kUpdateStatusSuccess) << c.name;
    }
}

}  // namespace
}  // namespace vk
