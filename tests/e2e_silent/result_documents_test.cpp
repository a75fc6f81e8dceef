// Result documents that a plug-in leaves as something other than a regular file, end to end with
// the real package: the run reads nothing through them, blocks on none of them, says why the
// plug-in failed and removes its folder and lock, also when a signal ends it then.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";
const std::string kPackageLog = "updatepackage/log/" + kPackageName + ".txt";

// Ends a run that still holds its lock after this many seconds with SIGKILL: a run that blocks
// shows as killed instead of holding the suite until its time-out. The post step stops the watch.
constexpr int kWatchdogSeconds = 60;
const std::string kWatchdog = "(sleep " + std::to_string(kWatchdogSeconds) + "; " + kill_front_end("-KILL") +
                              ") >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/watchdog.pid\"";
const char kStopWatchdog[] = "kill $(cat \"$VK_SANDBOX_WORK/watchdog.pid\") 2>/dev/null || true";

// A document outside the extraction folder that a link under update.xml points at: never read.
const char kOutsideMessage[] = "Read through a link to a document outside the folder";

struct DocumentRow {
    const char* name;
    std::string update_after;  // the plug-in's last lines, after it wrote its update.xml
    int signal;                // the signal that ends the run; 0 when it ends by itself
    const char* kind;          // what update.xml was when the run came to read it
};

void PrintTo(const DocumentRow& row, std::ostream* out) { *out << row.name; }

std::vector<DocumentRow> document_rows() {
    const std::string fifo = "rm -f update.xml\nmkfifo update.xml\n";
    return {
        {"fifo", fifo, 0, "a FIFO"},
        // The signal comes before the run reads the document: the read must not block either.
        {"fifo_term", fifo + kill_front_end("-TERM") + "\nsleep 60", SIGTERM, "a FIFO"},
        {"link_outside",
         std::string("sed 's/Firmware updated/") + kOutsideMessage +
             "/' update.xml > /opt/outside.xml\nrm -f update.xml\nln -s /opt/outside.xml update.xml\n",
         0, "a symbolic link"},
    };
}

class ResultDocument : public ::testing::TestWithParam<DocumentRow> {};

TEST_P(ResultDocument, ThatIsNotARegularFileFailsThePluginWithoutBlockingTheRun) {
    const DocumentRow& row = GetParam();
    SilentPackage p;
    p.update_after = row.update_after;
    Sandbox sandbox = silent_sandbox(std::string("result_document_") + row.name);
    sandbox.pre(kWatchdog).post(kStopWatchdog).report_wait_status();
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({file.string(), "-q"});

    const std::string support = r.log(kSupportLog);
    const std::string package_log = r.log(kPackageLog);
    const std::string refusal = "update.xml is not read: it is " + std::string(row.kind) + ", not a regular file";
    EXPECT_NE(package_log.find(refusal), std::string::npos) << package_log;
    EXPECT_NE(support.find(refusal), std::string::npos);
    EXPECT_EQ(support.find(kOutsideMessage), std::string::npos);
    EXPECT_EQ(r.stdout_text.find(kOutsideMessage), std::string::npos) << r.stdout_text;
    if (row.signal != 0) {
        expect_ended_through_its_end(r, row.signal, kPackageName, wait_status_line(row.signal));
    } else {
        EXPECT_NE(r.stdout_text.find("\n[wait] exit 1\n"), std::string::npos) << r.stdout_text;
        EXPECT_EQ(support.find("Execution completed successfully."), std::string::npos);
        EXPECT_NE(package_log.find("Update Package finished.  Exit code = 1\n"), std::string::npos) << package_log;
        EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"}) << r.file("tmp.list");
        EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
    }
    // The program that reports the wait status ends cleanly itself.
    EXPECT_EQ(r.exit_code, 0) << r.file("stderr");
}

INSTANTIATE_TEST_SUITE_P(Rows, ResultDocument, ::testing::ValuesIn(document_rows()),
                         [](const ::testing::TestParamInfo<DocumentRow>& info) { return info.param.name; });

}  // namespace
}  // namespace vk::test
