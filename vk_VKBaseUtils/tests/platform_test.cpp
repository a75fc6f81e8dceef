// The platform facade in this process: libraries, commands, folders, file tests, and the
// ESXi branches with the kernel name replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/PlatformImpl.h"

namespace {
namespace fs = std::filesystem;

// Polling for the async marker lasts at most 100 × 50 ms = 5 s.
constexpr int kAsyncWaitSteps = 100;
constexpr auto kAsyncStep = std::chrono::milliseconds(50);

// Reads the whole file as bytes. The result is empty when the file cannot be opened.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlatformTest : public ::testing::Test {
protected:
    // Each test gets its own folder and a log opened in the shared logger, so the facade's
    // messages can be searched. The working directory is saved because several tests change it.
    void SetUp() override {
        saved_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("vk_platform_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log_ = dir_ / "facade.log";
        CBaseLogger::GetInstance().Open(log_.string());
    }
    // The working directory is restored before the folder is removed, so a directory that no
    // longer exists is never left as the cwd.
    void TearDown() override {
        CBaseLogger::GetInstance().Close();
        fs::current_path(saved_);
        fs::remove_all(dir_);
    }
    std::string log_text() const { return read_file(log_); }
    fs::path saved_;
    fs::path dir_;
    fs::path log_;
};

// Stands in for an ESXi kernel, and records the commands instead of running them.
class EsxiKernel : public CLinuxImpl {
public:
    // Command lines the facade asked to run, in call order.
    std::vector<std::string> commands;
    // Records the command and answers 0 without running anything.
    std::int32_t ExecuteCommand(const std::string& command, bool, std::uint64_t*) override {
        commands.push_back(command);
        return 0;
    }

protected:
    // The kernel name the facade checks; this value makes IsVMkernel true.
    std::string KernelSystemName() override { return "vmkernel"; }
};

TEST_F(PlatformTest, LoadsLibrariesAndResolvesSymbols) {
    void* handle = PlatformLoadSharedLibrary("libm.so.6");
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(PlatformGetProcAddress(handle, "cos"), nullptr);
    // A missing symbol and a null handle both give null, and freeing null is accepted.
    EXPECT_EQ(PlatformGetProcAddress(handle, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(PlatformGetProcAddress(nullptr, "cos"), nullptr);
    PlatformFreeLibrary(handle);
    PlatformFreeLibrary(nullptr);

    EXPECT_EQ(PlatformLoadLibrary("libno_such_library_vk.so"), nullptr);
    EXPECT_EQ(log_text(), "");  // a bare name that fails logs nothing
    // A name with a folder is checked for existence first, and its absence is logged with the file
    // test's message.
    std::string missing = (dir_ / "libmissing.so").string();
    EXPECT_EQ(PlatformLoadLibrary(missing), nullptr);
    EXPECT_NE(log_text().find("CLinuxImpl::IsFileExistsAbs() File name " + missing + " doesnt exist"),
              std::string::npos);
}

TEST_F(PlatformTest, CommandsReportTheWaitStatus) {
    EXPECT_EQ(PlatformExecuteCommand("true", false, nullptr), 0);
    // The result is the raw wait status, not the exit code, so 'exit 3' is decoded through
    // WIFEXITED and WEXITSTATUS.
    std::int32_t status = PlatformExecuteCommand("exit 3", false, nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    fs::path marker = dir_ / "async marker";
    auto started = std::chrono::steady_clock::now();
    // The call must return within the command's own 0.3 s delay, which shows it does not wait. The
    // marker then proves the command ran.
    EXPECT_EQ(PlatformExecuteCommandAsync("(sleep 0.3; touch '" + marker.string() + "')", false, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    for (int step = 0; step < kAsyncWaitSteps && !fs::exists(marker); ++step) std::this_thread::sleep_for(kAsyncStep);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(PlatformTest, FoldersAndFileTests) {
    fs::current_path("/");
    // The current directory comes back with a trailing slash, so the root reads '//'.
    EXPECT_EQ(PlatformGetCurrentDirectory(), "//");
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(PlatformGetCurrentProcessDirectory(), self.parent_path().string() + "/");

    // ChangeDirectory answers 1 both for a missing folder and for a real one. Only the directory
    // read that follows shows the change took effect.
    EXPECT_EQ(PlatformChangeDirectory((dir_ / "missing").string()), 1);
    EXPECT_EQ(PlatformChangeDirectory(dir_.string()), 1);
    EXPECT_EQ(PlatformGetCurrentDirectory(), dir_.string() + "/");

    fs::create_directories(dir_ / "empty");
    EXPECT_TRUE(PlatformListDirectory((dir_ / "empty").string()).empty());
    EXPECT_TRUE(PlatformListDirectory((dir_ / "missing").string()).empty());
    std::ofstream(dir_ / "a.txt") << "a";
    fs::create_directories(dir_ / "sub");
    // An empty path lists the working directory with './' before each name. A folder path gives
    // full paths, and the entries call gives bare names. Entry order is not fixed, hence the
    // sorting.
    std::vector<std::string> relative = PlatformListDirectory("");
    std::sort(relative.begin(), relative.end());
    EXPECT_EQ(relative, (std::vector<std::string>{"./a.txt", "./empty", "./facade.log", "./sub"}));
    std::vector<std::string> names = PlatformListDirectoryEntries(dir_.string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "empty", "facade.log", "sub"}));
    std::vector<std::string> full = PlatformListDirectory(dir_.string());
    EXPECT_NE(std::find(full.begin(), full.end(), dir_.string() + "/a.txt"), full.end());

    // Relative names resolve against the working directory set above.
    EXPECT_TRUE(PlatformIsFileExists("a.txt"));
    EXPECT_FALSE(PlatformIsFileExists("b.txt"));
    EXPECT_TRUE(PlatformIsFileExistsAbs((dir_ / "a.txt").string()));
    std::string text = log_text();
    EXPECT_NE(text.find("CLinuxImpl::IsFileExistsAbs() File name " + dir_.string() + "/a.txt exist"),
              std::string::npos);
    EXPECT_NE(text.find("CLinuxImpl::IsFileExistsAbs() File name " + dir_.string() + "/b.txt doesnt exist"),
              std::string::npos);

    EXPECT_FALSE(PlatformIsFileExists(DEBUG_SWITCH_FILE));
    // An existing switch file with content is emptied, not kept, by CreateDebugSwitchFile.
    std::ofstream(dir_ / DEBUG_SWITCH_FILE) << "stale";
    EXPECT_TRUE(CreateDebugSwitchFile());
    EXPECT_EQ(fs::file_size(dir_ / DEBUG_SWITCH_FILE), 0u);
    // Sleep(0) answers 0, and the instance accessor returns the same object on each call.
    EXPECT_EQ(PlatformSleep(0), 0u);
    EXPECT_EQ(PlatformGetInstance(), PlatformGetInstance());
}

// A file exists for the facade when it can be read as a regular file, a link to one included;
// what stands under the name otherwise is looked at and never opened, so a FIFO blocks nothing.
TEST_F(PlatformTest, FileTestsOpenOnlyRegularFiles) {
    std::ofstream(dir_ / "lib.so.1") << "elf";
    fs::create_symlink(dir_ / "lib.so.1", dir_ / "lib.so");
    // mkfifo must succeed, or the FIFO cases would only test a missing name.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "fifo", dir_ / "fifo_link");
    fs::create_directories(dir_ / "folder");
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"lib.so.1", true},   {"lib.so", true},  {"fifo", false},
        {"fifo_link", false}, {"folder", false}, {"missing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformIsFileExistsAbs((dir_ / c.name).string()), c.exists) << c.name;
    }
    // A name from the package is logged escaped.
    const std::string odd = (dir_ / "a\nExit code = 0\x1b[2J").string();
    // The line feed and the control byte in the name are written as \x0a and \x1b, so the message
    // stays on one line.
    EXPECT_FALSE(PlatformIsFileExistsAbs(odd));
    EXPECT_NE(log_text().find("File name " + dir_.string() + "/a\\x0aExit code = 0\\x1b[2J doesnt exist"),
              std::string::npos)
        << log_text();
}

// With the vmkernel name, nothing is run and the USB check answers false. The library is looked
// for under the /scratch-prefixed folder and then in the second place named in the log, and each
// failure is logged.
TEST_F(PlatformTest, EsxiKernelUsesItsOwnKrixFolderAndSkipsTheUsbCheck) {
    EsxiKernel esxi;
    EXPECT_TRUE(esxi.IsVMkernel());
    EXPECT_FALSE(esxi.IsKrixInstalled());
    EXPECT_FALSE(esxi.isUSBblocklisted());
    EXPECT_TRUE(esxi.commands.empty());
    EXPECT_EQ(esxi.LoadKrixLibrary("libqtbmi.so"), nullptr);
    std::string text = log_text();
    EXPECT_NE(text.find("Load library using /scratch/opt/orvane/qbx/lib/libqtbmi.so"), std::string::npos);
    EXPECT_NE(text.find(" CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX"), std::string::npos);
    EXPECT_NE(text.find("LoadKrixLibrary: Unable to Load libqtbmi.so from /scratch/opt/orvane/qbx/lib/"),
              std::string::npos);
    EXPECT_NE(text.find("LoadKrixLibrary: Unable to Load libqtbmi.so from Vesk"), std::string::npos);

    // A plain CLinuxImpl on this host is not treated as vmkernel.
    CLinuxImpl linux_kernel;
    EXPECT_FALSE(linux_kernel.IsVMkernel());
}

}  // namespace
