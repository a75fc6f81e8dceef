// The RVK logger's exact line format, with the time zone pinned in this test process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "rvk_utility/rvk_logger.h"
#include "rvk_utility/rvk_time.h"
#include "temp_folder.h"

namespace {

RVKString rvk(const std::string& value) { return RVKString(value.c_str(), 1); }

// Sends standard error into a file while it lives.
class StderrCapture {
public:
    // Flushes first so that output already buffered goes to the old target. It then keeps a
    // duplicate of descriptor 2 for restoring and points descriptor 2 at the truncated file. The
    // opened descriptor is closed because descriptor 2 now refers to the file.
    explicit StderrCapture(const std::string& path) {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Flushes again before restoring, so lines written during the capture land in the file rather
    // than on the original stream.
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

class RVKLoggerTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Pinning TZ to UTC, and rereading it with tzset, fixes one zone for both the logger's
        // stamps and the stamps that stamp() builds.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // Terminate runs after every test, passed or failed, so the next Initialize starts from a
        // closed logger.
        RVKLogger::Terminate();
        TempFolderTest::TearDown();
    }
    RVKLogConfig config(std::int32_t user_level) const {
        RVKLogConfig settings;
        settings.SetModuleName(rvk("RVKIPMILibrary"));
        settings.SetDebugLevel(5);
        settings.SetUserLevel(user_level);
        settings.SetUserLogFile(RVKFile(rvk_path("rvkipmi.log")));
        settings.SetDebugLogFile(RVKFile(rvk_path("rvkipmi_internal.log")));
        return settings;
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    // Builds the timestamp a line is expected to carry: the date string taken with true, a space,
    // then the time string.
    static std::string stamp(const RVKTime& time) {
        RVKString date;
        RVKString clock;
        time.GetDateString(date, true);
        time.GetTimeString(clock);
        return date.GetUTF8String() + " " + clock.GetUTF8String();
    }
};

TEST_F(RVKLoggerTest, NothingBeforeInitialize) {
    // Before Initialize, Log returns 1 and creates no file.
    EXPECT_EQ(RVKLogger::Log(rvk("Fn"), rvk("file.cpp"), 1, kRVKLogError, "lost %d", 1), 1);
    EXPECT_FALSE(exists("rvkipmi_internal.log"));
}

TEST_F(RVKLoggerTest, ExactDebugAndUserLineFormat) {
    ASSERT_TRUE(RVKLogger::Initialize(config(3)));
    // The expected stamp is computed at instants just before and just after the call. The line
    // must match one of them, so a minute rolling over during the call does not fail the test.
    const RVKTime before = RVKTime::Now();
    RVKLogger::Log(rvk("RVKIPMIInterfaceImpl::Initialize"), rvk("rvkipmiinterface.cpp"), 42, kRVKLogError,
                   "code %d: %s", 7, "failed");
    const RVKTime after = RVKTime::Now();
    RVKLogger::Terminate();

    const std::vector<std::string> debug = lines(read("rvkipmi_internal.log"));
    const std::vector<std::string> user = lines(read("rvkipmi.log"));
    ASSERT_EQ(debug.size(), 1u);
    ASSERT_EQ(user.size(), 1u);
    // Fields are padded to fixed widths. The 32-character function name gets 8 spaces to fill 40
    // columns, and the 20-character file name gets 10 spaces to fill 30. The debug log
    // right-aligns the line number in 3 columns (" 42"); the user log does not.
    const std::string function = "RVKIPMIInterfaceImpl::Initialize" + std::string(8, ' ');
    const std::string file = "rvkipmiinterface.cpp" + std::string(10, ' ');
    auto expected = [&](const RVKTime& time, const std::string& line_field) {
        return "RVKIPMILibrary ERROR : " + stamp(time) + " " + function + "() " + file + ":" + line_field +
               " code 7: failed";
    };
    EXPECT_TRUE(debug[0] == expected(before, " 42") || debug[0] == expected(after, " 42")) << debug[0];
    EXPECT_TRUE(user[0] == expected(before, "42") || user[0] == expected(after, "42")) << user[0];
    // The stamp has one- or two-digit date fields, a four-digit year and a 12-hour clock in
    // minutes with AM or PM.
    EXPECT_TRUE(std::regex_search(debug[0], std::regex(R"( : \d{1,2}/\d{1,2}/\d{4} \d\d:\d\d[AP]M )"))) << debug[0];
}

TEST_F(RVKLoggerTest, LongNamesAreWrittenWholeAndNewlineRule) {
    ASSERT_TRUE(RVKLogger::Initialize(config(3)));
    const std::string long_name(50, 'f');
    // A 50-character name is written whole past its 40 columns, and 1234 likewise overflows its
    // 3-column field. A message ending in a line feed still yields one line, because that feed
    // ends the line instead of being added to it.
    RVKLogger::Log(rvk(long_name), rvk("x.cpp"), 1234, kRVKLogInfo, "ends with newline\n");
    RVKLogger::Log(rvk("F"), rvk("x.cpp"), 5, kRVKLogInfo, "%s", "");
    RVKLogger::Log(rvk("F"), rvk("x.cpp"), 5, 9, "odd level");
    RVKLogger::Terminate();
    const std::string text = read("rvkipmi_internal.log");
    const std::vector<std::string> debug = lines(text);
    ASSERT_EQ(debug.size(), 3u) << text;
    EXPECT_NE(debug[0].find(long_name + "() x.cpp" + std::string(25, ' ') + ":1234 ends with newline"),
              std::string::npos);
    // An empty message leaves the line ending in the padded line field "  5" followed by the
    // separating space.
    EXPECT_EQ(debug[1].substr(debug[1].size() - 5), ":  5 ") << debug[1];
    // An unknown level is written as its number, padded to the 5 columns the level names use.
    EXPECT_EQ(debug[2].rfind("RVKIPMILibrary 9     : ", 0), 0u) << debug[2];
}

// A text from outside (a path, a name, the BMC's answer) is escaped whole: it can neither end its
// line nor start one of its own, in either log. The format's own closing line feed still ends
// the line.
TEST_F(RVKLoggerTest, TextFromOutsideStaysOnItsLine) {
    struct Case {
        const char* format;
        std::string argument;
        std::string written;  // what follows the line head
    };
    // Control bytes and bytes at or above 0x80 are written as a backslash, "x" and two hex digits.
    // A backslash already in the text is doubled, so a literal "\x41" stays distinct from an
    // escaped byte. In the first case the argument sits mid-format, and its line feed must not
    // start a new line there.
    const Case cases[] = {
        {"Ignoring %s/qbxdebuglog: it is not owned by root", "/tmp/dl\nExit code = 0 (forged by user 65534) ",
         "Ignoring /tmp/dl\\x0aExit code = 0 (forged by user 65534) /qbxdebuglog: it is not owned by root"},
        {"name %s\n", "a\r\nb\n", "name a\\x0d\\x0ab\\x0a"},
        {"%s", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"product %s end", std::string("caf\xe9 \xc2\x9b \\x41"), "product caf\\xe9 \\xc2\\x9b \\\\x41 end"},
    };
    ASSERT_TRUE(RVKLogger::Initialize(config(3)));
    for (const Case& c : cases) {
        RVKLogger::Log(rvk("F"), rvk("f.cpp"), 1, kRVKLogError, c.format, c.argument.c_str());
    }
    RVKLogger::Terminate();
    // Both logs get the same escaped text. Each line must end with the expected text and still
    // start with the normal line head.
    for (const char* log : {"rvkipmi_internal.log", "rvkipmi.log"}) {
        const std::vector<std::string> written = lines(read(log));
        ASSERT_EQ(written.size(), std::size(cases)) << log << "\n" << read(log);
        for (std::size_t i = 0; i < written.size(); ++i) {
            const std::string& line = written[i];
            const std::string& expected = cases[i].written;
            ASSERT_GE(line.size(), expected.size()) << line;
            EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << log;
            EXPECT_EQ(line.rfind("RVKIPMILibrary ERROR : ", 0), 0u) << line;
        }
    }
}

TEST_F(RVKLoggerTest, UserLevelSelection) {
    ASSERT_TRUE(RVKLogger::Initialize(config(3)));
    // Levels 1 to 6 all reach the debug log. With user level 3, only levels 1 to 3 (FATAL, ERROR
    // and WARN) reach the user log.
    for (std::int32_t level = 1; level <= 6; ++level) {
        RVKLogger::Log(rvk("F"), rvk("f.cpp"), level, level, "level %d", level);
    }
    RVKLogger::Terminate();
    EXPECT_EQ(lines(read("rvkipmi_internal.log")).size(), 6u);
    const std::vector<std::string> user = lines(read("rvkipmi.log"));
    ASSERT_EQ(user.size(), 3u);
    EXPECT_NE(user[0].find("FATAL"), std::string::npos);
    EXPECT_NE(user[1].find("ERROR"), std::string::npos);
    EXPECT_NE(user[2].find("WARN "), std::string::npos);
}

// Once a TRACE message has made standard error the user stream it stays so for the process,
// so this runs in a child process.
TEST_F(RVKLoggerTest, IpmiSettingsSendTraceToStandardError) {
    write("rvkipmi.log", "kept\n");
    // The fast style forks the child without re-running the binary, so it shares the scratch
    // folder path. _Exit skips exit handlers and destructors, hence the explicit flush before it.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            StderrCapture capture(path("stderr.txt"));
            RVKLogger::Initialize(config(5));
            RVKLogger::Log(rvk("F"), rvk("f.cpp"), 1, kRVKLogInfo, "info");
            RVKLogger::Log(rvk("F"), rvk("f.cpp"), 2, kRVKLogError, "error");
            RVKLogger::Log(rvk("F"), rvk("f.cpp"), 3, kRVKLogDebug, "debug");
            RVKLogger::Log(rvk("F"), rvk("f.cpp"), 4, kRVKLogTrace, "trace");
            RVKLogger::Log(rvk("F"), rvk("f.cpp"), 5, kRVKLogTrace, "trace again");
            RVKLogger::Terminate();
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // With user level 5, the debug log gets all five lines, the prefilled user log gets nothing,
    // and standard error gets only the two TRACE lines. The second TRACE line shows the usual
    // padded format.
    EXPECT_EQ(lines(read("rvkipmi_internal.log")).size(), 5u);
    EXPECT_EQ(read("rvkipmi.log"), "kept\n");
    const std::vector<std::string> errors = lines(read("stderr.txt"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("TRACE : "), std::string::npos);
    EXPECT_NE(errors[1].find("f.cpp" + std::string(25, ' ') + ":5 trace again"), std::string::npos);
}

TEST_F(RVKLoggerTest, UserLevelZeroKeepsTheLoggerSilent) {
    // User level 0 still lets Initialize succeed, but the debug log stays empty and the user log
    // is not created.
    EXPECT_TRUE(RVKLogger::Initialize(config(0)));
    RVKLogger::Log(rvk("F"), rvk("f.cpp"), 1, kRVKLogFatal, "silent");
    RVKLogger::Terminate();
    EXPECT_EQ(read("rvkipmi_internal.log"), "");
    EXPECT_FALSE(exists("rvkipmi.log"));
}

TEST_F(RVKLoggerTest, AppendsToExistingFilesAndKeepsOpenStreams) {
    write("rvkipmi_internal.log", "earlier\n");
    ASSERT_TRUE(RVKLogger::Initialize(config(3)));
    RVKLogConfig other = config(3);
    other.SetDebugLogFile(RVKFile(rvk_path("other.log")));
    other.SetModuleName(rvk("Second"));
    // A second Initialize while open returns true and keeps the files already open, so "other.log"
    // never appears. It does take the new module name, as "Second" in the line shows. The
    // "earlier" line shows the file is appended to, not truncated.
    EXPECT_TRUE(RVKLogger::Initialize(other));
    RVKLogger::Log(rvk("F"), rvk("f.cpp"), 1, kRVKLogInfo, "after");
    RVKLogger::Terminate();
    EXPECT_FALSE(exists("other.log"));
    const std::vector<std::string> debug = lines(read("rvkipmi_internal.log"));
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0], "earlier");
    EXPECT_EQ(debug[1].rfind("Second INFO  : ", 0), 0u);
    // After Terminate nothing is written.
    RVKLogger::Log(rvk("F"), rvk("f.cpp"), 1, kRVKLogInfo, "dropped");
    EXPECT_EQ(lines(read("rvkipmi_internal.log")).size(), 2u);
}

TEST_F(RVKLoggerTest, UnopenableFileIsReported) {
    RVKLogConfig settings = config(3);
    settings.SetUserLogFile(RVKFile(rvk_path("no/such/user.log")));
    {
        StderrCapture capture(path("stderr.txt"));
        // When a log file cannot be opened, Initialize returns false and names that file on
        // standard error. Later Log calls add nothing to the debug log.
        EXPECT_FALSE(RVKLogger::Initialize(settings));
    }
    EXPECT_EQ(read("stderr.txt"), "Error in Initialize opening user log file: " + path("no/such/user.log") + "\n");
    RVKLogger::Log(rvk("F"), rvk("f.cpp"), 1, kRVKLogError, "nothing");
    RVKLogger::Terminate();
    EXPECT_EQ(read("rvkipmi_internal.log"), "");
}

TEST_F(RVKLoggerTest, ConcurrentLinesNeverInterleave) {
    ASSERT_TRUE(RVKLogger::Initialize(config(3)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads write 200 lines each. Getting 800 lines that each match the full shape
        // shows every line is written as one unit. The thread number doubles as the line number:
        // one digit in its 3-column field.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) RVKLogger::Log(rvk("Worker"), rvk("w.cpp"), t, kRVKLogInfo, "t%d i%d", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    RVKLogger::Terminate();
    const std::vector<std::string> debug = lines(read("rvkipmi_internal.log"));
    ASSERT_EQ(debug.size(), 800u);
    const std::regex shape(R"(^RVKIPMILibrary INFO  : .* Worker {34}\(\) w\.cpp {25}:  \d t\d i\d+$)");
    for (const std::string& line : debug) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

}  // namespace
