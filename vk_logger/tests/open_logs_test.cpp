// Log descriptors kept open between lines: the files on disk must get exactly what an open per
// line would give them, whatever happens to the path during the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "open_logs.h"

namespace vk::detail {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class OpenLogs : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vk-open-logs-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(OpenLogs, WhatHappensToThePathBetweenTwoLines) {
    struct Case {
        const char* name;
        void (*between)(const fs::path& log, const fs::path& folder);
        LogWrite second;
        const char* log_after;    // content at the log path afterwards (nullptr: no file)
        const char* moved_after;  // content of folder/moved afterwards (nullptr: no file)
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&, const fs::path&) {}, LogWrite::Written, "old|one|two|", nullptr},
        {"removed", [](const fs::path& log, const fs::path&) { fs::remove(log); }, LogWrite::OpenFailed, nullptr,
         nullptr},
        {"replaced",
         [](const fs::path& log, const fs::path& folder) {
             fs::rename(log, folder / "moved");
             write_file(log, "new|");
         },
         LogWrite::Written, "new|two|", "old|one|"},
        {"truncated", [](const fs::path& log, const fs::path&) { write_file(log, ""); }, LogWrite::Written, "two|",
         nullptr},
        {"made_a_link",
         [](const fs::path& log, const fs::path& folder) {
             fs::rename(log, folder / "moved");
             fs::create_symlink(folder / "moved", log);
         },
         LogWrite::OpenFailed, "old|one|", "old|one|"},
    };
    for (const Case& c : cases) {
        const fs::path log = folder_ / (std::string(c.name) + ".txt");
        fs::remove(folder_ / "moved");
        write_file(log, "old|");
        ASSERT_EQ(append_to_open_log(log.string(), "one|"), LogWrite::Written) << c.name;
        c.between(log, folder_);
        EXPECT_EQ(append_to_open_log(log.string(), "two|"), c.second) << c.name;
        if (c.log_after == nullptr) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(log))) << c.name << ": a log write created the file";
        } else {
            EXPECT_EQ(read_file(log), c.log_after) << c.name;
        }
        if (c.moved_after != nullptr) {
            EXPECT_EQ(read_file(folder_ / "moved"), c.moved_after) << c.name;
        }
    }
}

TEST_F(OpenLogs, MissingLogIsNeverCreated) {
    const fs::path log = folder_ / "absent.txt";
    EXPECT_EQ(append_to_open_log(log.string(), "line"), LogWrite::OpenFailed);
    EXPECT_EQ(append_to_open_log("", "line"), LogWrite::OpenFailed);
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace vk::detail
