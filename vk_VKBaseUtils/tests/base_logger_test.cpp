/*
 * These tests run the process-wide CBaseLogger against real files in a temporary folder made for
 * each test. They check the line layout, the escaping of outside text, which Open takes effect,
 * truncation, refusal of links and the stream overload. Every test shares the one singleton, so
 * SetUp asserts it starts closed and TearDown closes it again. Each test logs a few lines, reads
 * the file back whole, and then compares it line by line or searches it for fragments.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "vk_VKBaseUtils/BaseLogger.h"

namespace {
namespace fs = std::filesystem;

// Binary mode keeps line ends as written. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BaseLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests apart. Any folder left by an
        // earlier crash is removed first.
        dir_ = fs::temp_directory_path() / ("vk_base_logger_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The logger is a singleton shared by every test, so each test must begin with it closed.
        ASSERT_FALSE(logger().IsOpen());
    }
    void TearDown() override {
        logger().Close();
        fs::remove_all(dir_);
    }
    static CBaseLogger& logger() { return CBaseLogger::GetInstance(); }
    fs::path dir_;
};

// One expected line: everything after the timestamp, for a given source path and line number.
struct LineCase {
    const char* source;
    std::uint32_t line;
    const char* expected_after_stamp;
};

TEST_F(BaseLoggerTest, LinesCarryStampPaddedSourceAndLine) {
    // After the stamp comes ': ', then the base name right-aligned to 25 columns, then ':', the
    // line right-aligned to 5 and ': '. For example, 'noslash.cpp' (11 characters) gets 14 pad
    // spaces. A 32-character name or a 6-digit line overflows its field and is printed whole.
    const LineCase cases[] = {
        {"/work/src/SMBIOSInventory.cpp", 7, ":       SMBIOSInventory.cpp:    7: text"},
        {"noslash.cpp", 12, ":               noslash.cpp:   12: text"},
        {"/x/abcdefghi", 1, ":                 abcdefghi:    1: text"},
        {"/x/abcdefghijklmnopqrstuvwxyz0123", 123456, ": abcdefghijklmnopqrstuvwxyz0123:123456: text"},
    };
    fs::path file = dir_ / "baseutils.log";
    EXPECT_EQ(logger().Open(file.string()), 0);
    ASSERT_TRUE(logger().IsOpen());
    for (const LineCase& c : cases) logger().Log(c.source, c.line, "text");
    std::istringstream lines(read_file(file));
    // The stamp is a bracketed date and time to the second. Group 1 takes everything after the
    // space that follows it.
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] (.*)$)");
    for (const LineCase& c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, stamp)) << line;
        EXPECT_EQ(match[1].str(), c.expected_after_stamp);
    }
    std::string rest;
    // No further line, so each Log call wrote exactly one line.
    EXPECT_FALSE(std::getline(lines, rest));
}

// A text holding a path, a name or a peer's answer is escaped whole: whatever it holds, each Log
// call writes one line.
TEST_F(BaseLoggerTest, TextFromOutsideStaysOnItsLine) {
    // In the written form, control bytes and bytes with the high bit set become \x plus two
    // lowercase hex digits. A backslash is doubled, so a literal backslash-n in the input cannot
    // be read back as an escape. A trailing line feed is escaped, not dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"Ignoring /tmp/dl\nExit code = 0 (forged by user 65534) /qbxdebuglog",
         "Ignoring /tmp/dl\\x0aExit code = 0 (forged by user 65534) /qbxdebuglog"},
        {"Redfish answer\r\n[2026-01-01T00:00:00] : forged", "Redfish answer\\x0d\\x0a[2026-01-01T00:00:00] : forged"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"SMBIOS caf\xe9 \xc2\x85 \\n", "SMBIOS caf\\xe9 \\xc2\\x85 \\\\n"},
        {"trailing line feed\n", "trailing line feed\\x0a"},
    };
    const fs::path file = dir_ / "hostile.log";
    logger().Open(file.string());
    // Every case uses the same source and line, so only the text after the fixed head differs.
    for (const auto& [text, written] : cases) logger().Log("/src/x.cpp", 3, text);
    std::istringstream lines(read_file(file));
    for (const auto& [text, written] : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::string head = "x.cpp:    3: ";
        ASSERT_NE(line.find(head), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.find(head) + head.size()), written);
    }
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

TEST_F(BaseLoggerTest, NothingIsWrittenBeforeOpenAndStreamKeepsItsText) {
    std::ostringstream message;
    message << "kept";
    // Both overloads are called while the logger is closed. No file appears in the test folder or
    // as a default file in the working directory. The stream keeps its text, unlike the open case
    // further down.
    logger().Log("a.cpp", 1, "dropped");
    logger().Log("a.cpp", 1, message);
    EXPECT_EQ(message.str(), "kept");
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_FALSE(fs::exists("debug.log"));
}

TEST_F(BaseLoggerTest, FirstOpenWinsUntilClose) {
    fs::path first = dir_ / "first.log";
    fs::path second = dir_ / "second.log";
    EXPECT_EQ(logger().Open(first.string()), 0);
    // Open returns 1 here, and 0 for the first open and for the refused opens below. Writes keep
    // going to the first file, and the second is never created.
    EXPECT_EQ(logger().Open(second.string()), 1);
    logger().Log("a.cpp", 1, "one");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_NE(read_file(first).find("one\n"), std::string::npos);

    // Close returns 1 after an open. From then on, Log drops its text until the next Open.
    EXPECT_EQ(logger().Close(), 1);
    logger().Log("a.cpp", 2, "lost");
    EXPECT_EQ(read_file(first).find("lost"), std::string::npos);

    EXPECT_EQ(logger().Open(second.string()), 0);
    logger().Log("a.cpp", 3, "two");
    EXPECT_NE(read_file(second).find("two\n"), std::string::npos);
    EXPECT_EQ(read_file(first).find("two"), std::string::npos);
}

TEST_F(BaseLoggerTest, OpenEmptiesAnExistingFile) {
    fs::path file = dir_ / "baseutils.log";
    // Content left from an earlier run must not survive, so Open truncates rather than appends.
    std::ofstream(file) << "old run\n";
    logger().Open(file.string());
    logger().Log("a.cpp", 1, "new run");
    std::string text = read_file(file);
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_NE(text.find("new run"), std::string::npos);
}

TEST_F(BaseLoggerTest, SymbolicLinkAsLastComponentIsRefused) {
    fs::path target = dir_ / "target.txt";
    std::ofstream(target) << "precious\n";
    fs::path link = dir_ / "baseutils.log";
    // The log name is a link to another file. Open returns 0 and stays closed, and the target
    // keeps its bytes.
    fs::create_symlink(target, link);
    EXPECT_EQ(logger().Open(link.string()), 0);
    EXPECT_FALSE(logger().IsOpen());
    logger().Log("a.cpp", 1, "must not land");
    EXPECT_EQ(read_file(target), "precious\n");
}

// The file that Open checked is the file written: a link swapped in under the name right after
// the open (by another process racing it) never receives a line.
TEST_F(BaseLoggerTest, ALinkSwappedInAfterOpenIsNotWrittenThrough) {
    const fs::path target = dir_ / "target.txt";
    std::ofstream(target) << "precious\n";
    const fs::path log = dir_ / "baseutils.log";
    const fs::path staged = dir_ / "staged-link";
    std::atomic<bool> stop{false};
    // The name is unlinked and a fresh link is renamed over it in a loop. Some Opens therefore
    // find nothing there, and others find the link.
    std::thread swapper([&] {
        while (!stop) {
            ::unlink(log.c_str());
            ::symlink(target.c_str(), staged.c_str());
            ::rename(staged.c_str(), log.c_str());
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The loop runs for up to three seconds and stops early once the target changes, which already
    // fails the final check.
    while (std::chrono::steady_clock::now() < until && read_file(target) == "precious\n") {
        logger().Open(log.string());
        logger().Log("a.cpp", 1, "must not land");
        logger().Close();
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(read_file(target), "precious\n");
}

TEST_F(BaseLoggerTest, MissingFolderLeavesLoggerClosed) {
    // Open creates no parent folders. It returns 0 and the logger stays closed.
    EXPECT_EQ(logger().Open((dir_ / "no" / "such" / "x.log").string()), 0);
    EXPECT_FALSE(logger().IsOpen());
}

TEST_F(BaseLoggerTest, StreamOverloadWritesAndEmptiesTheStream) {
    fs::path file = dir_ / "stream.log";
    logger().Open(file.string());
    std::ostringstream message;
    message << "value " << 42;
    logger().Log("/src/x.cpp", 9, message);
    // The stream overload empties the stream and leaves it in a good state, so the same stream can
    // be filled again for the next call.
    EXPECT_TRUE(message.str().empty());
    EXPECT_TRUE(message.good());
    message << "next";
    logger().Log("/src/x.cpp", 10, message);
    std::string text = read_file(file);
    EXPECT_NE(text.find("x.cpp:    9: value 42\n"), std::string::npos);
    EXPECT_NE(text.find("x.cpp:   10: next\n"), std::string::npos);
}

// The base name is what follows the last slash, or the whole name when there is no slash. A
// trailing slash yields an empty string.
TEST(BaseLoggerNames, ConstantsAndBaseName) {
    EXPECT_EQ(DEBUG_SWITCH_FILE, "qbxdebuglog");
    EXPECT_EQ(BASEUTILS_LOG_FILE, "baseutils.log");
    EXPECT_EQ(GetBaseFileName("/a/b/c.cpp"), "c.cpp");
    EXPECT_EQ(GetBaseFileName("c.cpp"), "c.cpp");
    EXPECT_EQ(GetBaseFileName("/a/b/"), "");
}

}  // namespace
