/*
 * Checks how ReadQBXCtrlFile turns the ALLOW_* tags of qbx/QBXCtrl.xml into the four allow bits
 * read back with pmdc::PMAllowFlagBits, and that CollectPMData refuses bad folder codes. The
 * fixture gives each test process its own temporary folder, and read() rewrites the control file
 * before every parse. The bits outlive a parse, so cases reset them with PMResetAllowFlagsForTests
 * first. A file that cannot be read leaves the bits as the last readable file set them, and the
 * reason is reported through PMLastCollectionOutcome.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../src/qbx_ctrl.h"
#include "PMDataCollector/pm_data_collector.h"

namespace {

class QbxCtrlFile : public ::testing::Test {
protected:
    void SetUp() override {
        PMResetAllowFlagsForTests();
        // The process id in the folder name keeps test processes that run at the same time apart.
        folder_ = std::filesystem::temp_directory_path() / ("qbx-ctrl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "qbx");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    int read(const std::string& text) {
        // The truncating rewrite drops any text from an earlier row, and the temporary stream is
        // closed before the reader opens the file.
        std::ofstream(folder_ / "qbx" / "QBXCtrl.xml", std::ios::binary | std::ios::trunc) << text;
        ReadQBXCtrlFile(folder_.c_str());
        return pmdc::PMAllowFlagBits();
    }
    std::filesystem::path folder_;
};

std::string filler(int tokens) {
    std::string text;
    for (int i = 0; i < tokens; ++i) text += "<x" + std::to_string(i) + "/>\n";
    return text;
}

TEST_F(QbxCtrlFile, Table) {
    struct Row {
        const char* name;
        std::string text;
        int expected;
    };
    // The rows expect 0x0F when everything is allowed. ALLOW_UPDATES clears 0x01, BIOS clears
    // 0x02, HAVRIK clears 0x04 and TS clears 0x08. Tags match without regard to case, a
    // blank-padded value is ignored, and a later YES restores a bit. Only the first 101
    // whitespace-separated tokens count: 100 fillers plus the tag. Two tags in one unbroken token
    // are expected to clear only 0x04.
    const Row rows[] = {
        {"all_yes", "<ALLOW_UPDATES>YES</ALLOW_UPDATES> <ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>", 0x0F},
        {"updates_no", "<QBX>\n  <ALLOW_UPDATES>NO</ALLOW_UPDATES>\n</QBX>\n", 0x0E},
        {"bios_no_lower_case", "<allow_bios_update>no</allow_bios_update>", 0x0D},
        {"havrik_and_ts_no", "<ALLOW_HAVRIK_UPDATE>NO</ALLOW_HAVRIK_UPDATE><ALLOW_TS_UPDATE>NO</ALLOW_TS_UPDATE>",
         0x0B},
        {"ts_no", "x<ALLOW_TS_UPDATE>NO</ALLOW_TS_UPDATE>y", 0x07},
        {"blanks_inside_the_tag", "<ALLOW_BIOS_UPDATE> NO </ALLOW_BIOS_UPDATE>", 0x0F},
        {"no_then_yes", "<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>\n<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>", 0x0F},
        {"tag_as_101st_token", filler(100) + "<ALLOW_UPDATES>NO</ALLOW_UPDATES>", 0x0E},
        {"tag_after_101st_token", filler(101) + "<ALLOW_UPDATES>NO</ALLOW_UPDATES>", 0x0F},
        {"long_token_read_in_pieces", std::string(5000, 'a') + " <ALLOW_UPDATES>NO</ALLOW_UPDATES>", 0x0E},
        {"empty_file", "", 0x0F},
    };
    for (const Row& row : rows) {
        // Resetting per row keeps a bit cleared by one row from carrying into the next row's
        // expectation.
        PMResetAllowFlagsForTests();
        EXPECT_EQ(read(row.text), row.expected) << row.name;
    }
}

TEST_F(QbxCtrlFile, MissingFileKeepsWhatAnEarlierFileSaid) {
    EXPECT_EQ(read("<ALLOW_UPDATES>NO</ALLOW_UPDATES>"), 0x0E);
    // Removing the file after a NO checks that its absence is not taken as everything allowed.
    std::filesystem::remove(folder_ / "qbx" / "QBXCtrl.xml");
    ReadQBXCtrlFile(folder_.c_str());
    EXPECT_EQ(pmdc::PMAllowFlagBits(), 0x0E);
    EXPECT_STREQ(PMLastCollectionOutcome(), "QBXCtrl.xml was not found in the copy of the SECUPD disk");
}

// What stands in the file's place and is no regular file is not read: a FIFO holds nothing up,
// a link leads nowhere, and the flags stay as an earlier file set them.
TEST_F(QbxCtrlFile, OnlyARegularFileIsRead) {
    const std::filesystem::path file = folder_ / "qbx" / "QBXCtrl.xml";
    const std::filesystem::path elsewhere = folder_ / "elsewhere.xml";
    // Had the link been followed, this file would also clear 0x02 and give 0x0C, so reading 0x0E
    // shows it was not.
    std::ofstream(elsewhere) << "<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* kind;
    } rows[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO"},
        {"link", [&] { std::filesystem::create_symlink(elsewhere, file); }, "a symbolic link"},
        {"folder", [&] { std::filesystem::create_directory(file); }, "a folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PMResetAllowFlagsForTests();
        // Each row first reads a plain file to set 0x0E, then swaps it for the special entry.
        EXPECT_EQ(read("<ALLOW_UPDATES>NO</ALLOW_UPDATES>"), 0x0E);
        std::filesystem::remove(file);
        row.make();
        ReadQBXCtrlFile(folder_.c_str());
        EXPECT_EQ(pmdc::PMAllowFlagBits(), 0x0E);
        EXPECT_EQ(std::string(PMLastCollectionOutcome()),
                  file.string() + " is not read: it is " + row.kind + ", not a regular file");
        std::filesystem::remove(file);
    }
}

// Codes 0, 9 and -1 are each expected to fail with 1 while still handing back a PMData whose
// status is -1. The caller releases it with FreePMData and then std::free.
TEST(CollectPMData, FolderCodeOutsideTheTableIsRefusedBeforeAnyIpmi) {
    for (const int code : {0, 9, -1}) {
        PMData* data = nullptr;
        EXPECT_EQ(CollectPMData(code, &data), 1) << code;
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->status, -1) << code;
        EXPECT_STREQ(PMLastCollectionOutcome(), "the folder code is not valid");
        FreePMData(data);
        std::free(data);
    }
}

}  // namespace
