// The end of a run moves its debug log into the support log and removes it by its name, only
// while that name leads to the file that the run made: what stands there by then otherwise (a
// file that another run of root's put there) stays. The logger is set up once per process: this
// program has it to itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vk_common_utility/files/log_folders.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

UniqueFd open_folder(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(DebugLogAtTheEnd, IsRemovedOnlyWhileItsNameLeadsToTheRunsOwn) {
    const fs::path top = fs::temp_directory_path() / ("vk-debug-log-end-" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "log" / "support");
    LogFolders folders;
    folders.update_package = open_folder(top);
    folders.log = open_folder(top / "log");
    folders.support = open_folder(top / "log" / "support");
    ASSERT_TRUE(folders.support.valid());
    hold_log_folders(std::move(folders));
    init_logger("", false, 0);

    const std::string debug_log = get_debug_log_path();
    ASSERT_FALSE(debug_log.empty());
    const fs::path name = top / "log" / "support" / fs::path(debug_log).filename();
    ASSERT_TRUE(fs::exists(name)) << name;
    VK_LOG(DebugLog, "a line of the run");
    // Another file takes the debug log's name before the end.
    std::ofstream(top / "other", std::ios::binary) << "another run's file";
    ASSERT_EQ(::rename((top / "other").c_str(), name.c_str()), 0);

    move_debug_log_into_support_log();
    EXPECT_EQ(read_file(name), "another run's file");
    // The run's own lines reached the support log all the same.
    std::string support;
    for (const fs::directory_entry& entry : fs::directory_iterator(top / "log" / "support")) {
        if (entry.path().extension() == ".log") support += read_file(entry.path());
    }
    EXPECT_NE(support.find("a line of the run"), std::string::npos) << support;
    fs::remove_all(top);
}

}  // namespace
}  // namespace vk
