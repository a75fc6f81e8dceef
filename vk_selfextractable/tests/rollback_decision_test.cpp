// The framework rollback decision with a real "UpdRollBack" program in the extraction folder.
#include "controller/rollback_decision.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extraction_folder.h"

namespace vk {
namespace {

using test::ExtractionFolder;
using test::write_utf16_file;

// Records that it ran and what list it found.
constexpr char kRollbackProgram[] = "#!/bin/sh\ncp UpdRollBack.lst ran.lst\n";

// Builds a package.xml body with the given LUCategory value and the Update element's rollback
// attribute. Tests write it with write_utf16_file to match the UTF-16 encoding named in its
// header.
std::string package_xml(const std::string& lu_category, const std::string& rollback) {
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent releaseID=\"R1\">"
           "<LUCategory value=\"" +
           lu_category +
           "\"/>"
           "<FMPWrappers><FMPWrapperInformation name=\"w\"><Update supported=\"true\" rollback=\"" +
           rollback + "\"/></FMPWrapperInformation></FMPWrappers></SoftwareComponent>\n";
}

// The value goes into RedfishRollbackRequired; the tests use "1" to ask for the rollback and "0"
// not to.
std::string kevconfig(const std::string& redfish_rollback) {
    return "<KEVConfig><RedfishRollbackRequired>" + redfish_rollback + "</RedfishRollbackRequired></KEVConfig>";
}

// The rollback program copies UpdRollBack.lst to ran.lst, so ran.lst proves that the program ran
// and also keeps the list the decision wrote for it.
class RollbackDecision : public ::testing::Test {
protected:
    void SetUp() override {
        controller_.extraction_dir = folder_.str();
        controller_.payload_files = {"fw.bin", "sub/inner.bin"};
        folder_.write("UpdRollBack", kRollbackProgram, 0755);
    }
    bool ran() const { return folder_.has("ran.lst"); }

    ExtractionFolder folder_;
    SelfExtractableController controller_;
};

// On TierF only the configuration counts: the package says Storage with rollback false, yet the
// program runs. The list names each payload file with a "./" prefix, one per line.
TEST_F(RollbackDecision, TierFRunsTheRollbackWhenTheConfigurationAsksForIt) {
    folder_.write("KEVConfig.xml", kevconfig("1"));
    write_utf16_file(folder_.path() / "package.xml", package_xml("Storage", "false"));
    decide_framework_rollback(controller_, true);
    ASSERT_TRUE(ran());
    EXPECT_EQ(folder_.read("ran.lst"), "./fw.bin\n./sub/inner.bin\n");
}

// A missing KEVConfig.xml, a value of 0 and a file cut off mid-element all leave the program
// unrun, and none of them writes UpdRollBack.lst.
TEST_F(RollbackDecision, TierFLeavesItWhenTheConfigurationDoesNotAsk) {
    write_utf16_file(folder_.path() / "package.xml", package_xml("Network", "true"));
    decide_framework_rollback(controller_, true);  // no KEVConfig.xml
    EXPECT_FALSE(ran());
    folder_.write("KEVConfig.xml", kevconfig("0"));
    decide_framework_rollback(controller_, true);
    EXPECT_FALSE(ran());
    folder_.write("KEVConfig.xml", "<KEVConfig><RedfishRollbackRequired>1</Redfish");
    decide_framework_rollback(controller_, true);
    EXPECT_FALSE(ran());
    EXPECT_FALSE(folder_.has("UpdRollBack.lst"));
}

// With the program only in updaterollback/, the decision moves it up into the extraction folder
// before running it and then returns true.
TEST_F(RollbackDecision, TheRollbackFolderIsBroughtUpFirst) {
    std::filesystem::remove(folder_.path() / "UpdRollBack");
    folder_.write("updaterollback/UpdRollBack", kRollbackProgram, 0755);
    folder_.write("KEVConfig.xml", kevconfig("1"));
    EXPECT_TRUE(decide_framework_rollback(controller_, true));
    EXPECT_TRUE(ran());
    EXPECT_FALSE(folder_.has("updaterollback/UpdRollBack"));
}

// What the move of the rollback folder brings up is looked at before the rollback program runs
// from it: a link that leads out once moved up fails the decision, and nothing runs; a move that
// cannot be made (a file where the folder merges) fails it too.
TEST_F(RollbackDecision, NothingRunsFromARollbackFolderThatMovesOutOfShapeOrOutOfTheTree) {
    // Each case spoils a fresh folder that otherwise would run the rollback, since KEVConfig.xml
    // asks for it and the program is in place.
    struct Case {
        const char* name;
        std::function<void(ExtractionFolder&)> prepare;
    };
    const Case cases[] = {
        {"link_leads_out_once_moved_up",
         [](ExtractionFolder& folder) {
             // The link a/l points two levels up; after updaterollback/a is moved up to a/l it
             // leads out of the extraction folder.
             std::filesystem::create_directories(folder.path() / "updaterollback/a");
             std::filesystem::create_symlink("../..", folder.path() / "updaterollback/a/l");
         }},
        {"place_taken",
         [](ExtractionFolder& folder) {
             // A file named sub sits where updaterollback/sub would be merged, so the move cannot
             // be made.
             folder.write("updaterollback/sub/tool", "tool");
             folder.write("sub", "a file where the folder merges");
         }},
    };
    for (const Case& c : cases) {
        ExtractionFolder folder;
        folder.write("UpdRollBack", kRollbackProgram, 0755);
        folder.write("KEVConfig.xml", kevconfig("1"));
        c.prepare(folder);
        SelfExtractableController controller;
        controller.extraction_dir = folder.str();
        controller.payload_files = {"fw.bin"};
        // Both cases must fail the decision before anything runs and before the list is written.
        EXPECT_FALSE(decide_framework_rollback(controller, true)) << c.name;
        EXPECT_FALSE(folder.has("ran.lst")) << c.name;
        EXPECT_FALSE(folder.has("UpdRollBack.lst")) << c.name;
    }
}

// runs says whether the program should run for this LUCategory value and rollback attribute.
struct OlderServerCase {
    const char* name;
    const char* lu_category;
    const char* rollback;
    bool runs;
};

class OlderServerRollback : public RollbackDecision, public ::testing::WithParamInterface<OlderServerCase> {};

// KEVConfig.xml asks for a rollback, but on an older server only the package counts. The match on
// "Network" or "Fibre Channel" is case-sensitive, and rollback must be "true".
TEST_P(OlderServerRollback, OnlyNetworkAdaptersWithRollbackSupport) {
    write_utf16_file(folder_.path() / "package.xml", package_xml(GetParam().lu_category, GetParam().rollback));
    folder_.write("KEVConfig.xml", kevconfig("1"));  // not consulted on older servers
    decide_framework_rollback(controller_, false);
    EXPECT_EQ(ran(), GetParam().runs);
    if (GetParam().runs) {
        EXPECT_EQ(folder_.read("ran.lst"), "./fw.bin\n./sub/inner.bin\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, OlderServerRollback,
                         ::testing::Values(OlderServerCase{"Network", "Network", "true", true},
                                           OlderServerCase{"FibreChannel", "Fibre Channel", "true", true},
                                           OlderServerCase{"NetworkWithoutRollback", "Network", "false", false},
                                           OlderServerCase{"LowerCaseNetwork", "network", "true", false},
                                           OlderServerCase{"Storage", "Storage", "true", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three independent refusals: a rollback_attempt.txt marker, an absent package.xml, and a
// package.xml that cannot be parsed.
TEST_F(RollbackDecision, OlderServerLeavesItWhenThePlugInRolledBackOrThePackageCannotBeRead) {
    write_utf16_file(folder_.path() / "package.xml", package_xml("Network", "true"));
    folder_.write("rollback_attempt.txt", "");
    decide_framework_rollback(controller_, false);
    EXPECT_FALSE(ran());

    std::filesystem::remove(folder_.path() / "rollback_attempt.txt");
    std::filesystem::remove(folder_.path() / "package.xml");
    decide_framework_rollback(controller_, false);
    EXPECT_FALSE(ran());

    write_utf16_file(folder_.path() / "package.xml", "<SoftwareComponent><LUCategory value=\"Network\"/>");
    decide_framework_rollback(controller_, false);
    EXPECT_FALSE(ran());
}

// The empty payload list is tried in both modes, with a package and a configuration that would
// otherwise each trigger a run.
TEST_F(RollbackDecision, NoPayloadFilesNoListAndNoRun) {
    controller_.payload_files.clear();
    write_utf16_file(folder_.path() / "package.xml", package_xml("Network", "true"));
    decide_framework_rollback(controller_, false);
    folder_.write("KEVConfig.xml", kevconfig("1"));
    decide_framework_rollback(controller_, true);
    EXPECT_FALSE(ran());
    EXPECT_FALSE(folder_.has("UpdRollBack.lst"));
}

// isRollbackSupported runs the program for a Network package with rollback "true" even without a
// KEVConfig.xml, so it decides as decide_framework_rollback(controller_, false).
TEST_F(RollbackDecision, TheBmcFacingFormDecidesAsAnOlderServer) {
    write_utf16_file(folder_.path() / "package.xml", package_xml("Network", "true"));
    isRollbackSupported(controller_);
    EXPECT_TRUE(ran());
}

}  // namespace
}  // namespace vk
