// Every file that the run writes or copies at a path that a package, a plug-in or a command line
// names is opened as a regular file: what else stands there (a FIFO, a link, a folder) is
// neither opened nor written through, and the call returns at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "rvk_utility/rvk_file.h"
#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_cmd_handler/cmd_rollback.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"
#include "vk_redfish_update_orchestrator/staging_archive.h"
#include "vk_redfish_update_orchestrator/update_document.h"

namespace vk {
namespace {
namespace fs = std::filesystem;

// How long a call may stay in the open of a FIFO before the test releases it.
constexpr auto kBlockedAfter = std::chrono::seconds(3);
constexpr auto kWatchStep = std::chrono::milliseconds(20);

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `call`. A call that waits in the open of the FIFO at `fifo` (for a peer that never comes)
// is released by an open of the FIFO's both ends, and false is returned.
bool returns_without_a_peer(const fs::path& fifo, const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watcher([&] {
        for (auto waited = std::chrono::milliseconds(0); waited < kBlockedAfter; waited += kWatchStep) {
            if (done) return;
            std::this_thread::sleep_for(kWatchStep);
        }
        if (done) return;
        const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        released = true;
        while (!done) std::this_thread::sleep_for(kWatchStep);
        if (peer >= 0) ::close(peer);
    });
    call();
    done = true;
    watcher.join();
    return !released;
}

class FileKinds : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vk-file-kinds-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

enum class Planted { Fifo, Link, Folder };
const char* const kPlantedNames[] = {"FIFO", "link", "folder"};

// What stands at `path` before the call; a link leads to `victim`, a file with known bytes.
void plant(Planted kind, const fs::path& path, const fs::path& victim) {
    std::ofstream(victim, std::ios::binary) << "victim";
    switch (kind) {
        case Planted::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Planted::Link: fs::create_symlink(victim, path); break;
        case Planted::Folder: fs::create_directory(path); break;
    }
}

bool still_there(Planted kind, const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    switch (kind) {
        case Planted::Fifo: return fs::is_fifo(status);
        case Planted::Link: return fs::is_symlink(status);
        case Planted::Folder: return fs::is_directory(status);
    }
    return false;
}

TEST_F(FileKinds, WritersRefuseWhatIsNotARegularFile) {
    struct Place {
        const char* name;
        const char* file;  // name of the file that the call writes, in the test's folder
        // Calls the writer on `folder`/`file`; true when it reported success.
        std::function<bool(const fs::path& folder, const fs::path& path)> write;
    };
    const Place places[] = {
        {"created file (logs, lock, record, markers)", "created",
         [](const fs::path&, const fs::path& path) {
             return open_creating(path.string(), O_WRONLY | O_TRUNC | O_CLOEXEC, kLogFileMode).valid();
         }},
        {"document of the extraction folder", "validation.xml",
         [](const fs::path&, const fs::path& path) {
             return write_regular_file(path.string(), "<a/>", kDocumentFileMode).empty();
         }},
        {"rollback list", kRollbackListFileName,
         [](const fs::path& folder, const fs::path&) { return write_rollback_list(folder.string(), {"a"}) == 0; }},
        {"update document", "Execution.xml",
         [](const fs::path&, const fs::path& path) { return !write_fallback_update_xml({}, path.string()); }},
        {"staging archive", "temp.exe",
         [](const fs::path&, const fs::path& path) {
             ZipWriter writer;
             return !open_zip(path.string(), writer);
         }},
        {"library log", "baseutils.log",
         [](const fs::path&, const fs::path& path) {
             const bool opened = CBaseLogger::GetInstance().Open(path.string()) == 0 &&
                                 CBaseLogger::GetInstance().IsOpen();
             CBaseLogger::GetInstance().Close();
             return opened;
         }},
        {"RVKFile::Create", "created.txt",
         [](const fs::path&, const fs::path& path) {
             return RVKFile(RVKString(path.c_str(), RVKString::kModeUtf8)).Create(true);
         }},
        {"RVKFile::CopyTo (destination)", "copy.txt",
         [](const fs::path& folder, const fs::path& path) {
             std::ofstream(folder / "source.txt", std::ios::binary) << "source";
             return RVKFile(RVKString((folder / "source.txt").c_str(), RVKString::kModeUtf8))
                 .CopyTo(RVKFile(RVKString(path.c_str(), RVKString::kModeUtf8)), false);
         }},
        {"RVKFile::CopyTo (source)", "source.txt",
         [](const fs::path& folder, const fs::path& path) {
             return RVKFile(RVKString(path.c_str(), RVKString::kModeUtf8))
                 .CopyTo(RVKFile(RVKString((folder / "copy.txt").c_str(), RVKString::kModeUtf8)), false);
         }},
    };
    for (const Place& place : places) {
        for (Planted kind : {Planted::Fifo, Planted::Link, Planted::Folder}) {
            const std::string label = std::string(place.name) + " / " + kPlantedNames[static_cast<int>(kind)];
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            const fs::path path = folder_ / place.file;
            const fs::path victim = folder_ / "victim";
            plant(kind, path, victim);
            bool succeeded = true;
            EXPECT_TRUE(returns_without_a_peer(path, [&] { succeeded = place.write(folder_, path); })) << label;
            EXPECT_FALSE(succeeded) << label;
            EXPECT_TRUE(still_there(kind, path)) << label;
            EXPECT_EQ(read_file(victim), "victim") << label << ": written through the link";
        }
    }
}

TEST_F(FileKinds, RefusalsSayWhatStandsThere) {
    const fs::path fifo = folder_ / "Output.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(write_regular_file(fifo.string(), "x", kDocumentFileMode),
              fifo.string() + " is not written: it is a FIFO, not a regular file");
    const fs::path link = folder_ / "link.xml";
    fs::create_symlink(folder_ / "elsewhere", link);
    EXPECT_EQ(write_regular_file(link.string(), "x", kDocumentFileMode),
              link.string() + " is not written: it is a symbolic link, not a regular file");
    EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

TEST_F(FileKinds, RegularFilesAreStillWrittenWhole) {
    const fs::path document = folder_ / "validation.xml";
    std::ofstream(document, std::ios::binary) << "a longer old content";
    EXPECT_EQ(write_regular_file(document.string(), "new", kDocumentFileMode), "");
    EXPECT_EQ(read_file(document), "new");
    const fs::path fresh = folder_ / "fresh.xml";
    EXPECT_EQ(write_regular_file(fresh.string(), "made", kDocumentFileMode), "");
    EXPECT_EQ(read_file(fresh), "made");
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// The file offset of the middle of the program's first executable segment.
std::streamoff middle_of_code() {
    std::streamoff middle = 0;
    (void)::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
                    *static_cast<std::streamoff*>(data) =
                        static_cast<std::streamoff>(segment.p_offset + segment.p_filesz / 2);
                    break;
                }
            }
            return 1;
        },
        &middle);
    return middle;
}

// The package file is kept only when it is the program that runs: another executable, or the
// same one with one byte of its code changed, is not.
TEST_F(FileKinds, RunningExecutableIsToldFromOtherFiles) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path changed = folder_ / "changed";
    fs::copy_file(self, changed);
    {
        // A byte in the middle of the program's loaded code.
        const std::streamoff middle = middle_of_code();
        ASSERT_GT(middle, 0);
        std::fstream file(changed, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(middle);
        char byte = 0;
        file.read(&byte, 1);
        file.seekp(middle);
        byte = static_cast<char>(~byte);
        file.write(&byte, 1);
    }
    struct Case {
        fs::path file;
        bool running;
    };
    const Case cases[] = {{self, true}, {fs::path("/bin/sh"), false}, {changed, false}};
    for (const Case& c : cases) {
        const OpenedDocument opened = open_document(c.file.string(), LastLink::Followed);
        ASSERT_EQ(opened.result, BoundedRead::Ok) << c.file;
        EXPECT_EQ(is_running_executable(opened.fd.get()), c.running) << c.file;
    }
}

}  // namespace
}  // namespace vk
