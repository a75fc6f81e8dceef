// Taking back what was published into a folder that another user can change: the run takes
// back names, and what it finds at a name is its own only when it is the entry it moved there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vk_common_utility/files/build_folder.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

class TakeBack : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk_build_folder_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(at("out"));
    }
    void TearDown() override {
        set_take_back_seam(nullptr);
        fs::remove_all(root_);
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in `folder`, sorted.
    static std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // A build folder in "out" with a folder, a file and a folder inside a folder, published.
    BuildFolder published() {
        target_.reset(::open(at("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int error = 0;
        BuildFolder build = BuildFolder::make(target_.get(), error);
        EXPECT_TRUE(build.valid()) << error;
        EXPECT_EQ(::mkdirat(build.fd(), "payload", 0755), 0);
        EXPECT_EQ(::mkdirat(build.fd(), "l64", 0755), 0);
        const std::string built = at("out/" + build.name());
        write(built + "/payload/firmware.bin", "package");
        write(built + "/Version.txt", "1.0");
        std::string failed;
        EXPECT_EQ(build.publish(failed), 0) << failed;
        return build;
    }

    std::string root_;
    UniqueFd target_;
};

// What the target's owner puts at a published name between the run's look and its move goes
// back to the target whole, and nothing of it is removed with the build folder; where the name
// is taken again before it can go back, it stays in the build folder, and that folder stays.
TEST_F(TakeBack, WhatIsPutAtAPublishedNameIsNeverTakenForTheRunsOwn) {
    struct Case {
        const char* name;
        bool swapped;        // the owner renames the published folder and puts their own there
        bool taken_again;    // and puts a file at the name once the run has moved theirs
        std::vector<std::string> lost;
        std::vector<std::string> left;  // in the target at the end
    };
    const Case cases[] = {
        {"nothing_put_there", false, false, {}, {}},
        {"folder_put_there", true, false, {"payload"}, {"payload", "payload.moved"}},
        {"name_taken_again", true, true, {"payload"}, {"payload", "payload.moved"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildFolder build = published();
        const std::string build_name = build.name();
        set_take_back_seam([&](const std::string& name, bool moved) {
            if (name != "payload" || !c.swapped) return;
            if (!moved) {
                fs::rename(at("out/payload"), at("out/payload.moved"));
                fs::create_directories(at("out/payload/kept"));
                write(at("out/payload/kept/mine.txt"), "the owner's");
            } else if (c.taken_again) {
                write(at("out/payload"), "again");
            }
        });
        EXPECT_EQ(build.take_back(), c.lost);
        set_take_back_seam(nullptr);
        const TreeRemoval removal = build.remove(at("out/" + build_name));

        if (c.taken_again) {
            // The owner's folder is kept where the run put it, whole, with the folder around it.
            EXPECT_EQ(removal.error, EEXIST);
            EXPECT_EQ(removal.failed_entry, at("out/" + build_name + "/payload"));
            EXPECT_EQ(read(at("out/" + build_name + "/payload/kept/mine.txt")), "the owner's");
            EXPECT_EQ(read(at("out/payload")), "again");
            std::vector<std::string> left = c.left;
            left.push_back(build_name);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(names(at("out")), left);
        } else {
            EXPECT_TRUE(removal.removed()) << removal_failure_text(removal);
            EXPECT_EQ(names(at("out")), c.left);
            if (c.swapped) {
                EXPECT_EQ(read(at("out/payload/kept/mine.txt")), "the owner's");
            }
        }
        fs::remove_all(at("out"));
        fs::create_directories(at("out"));
    }
}

}  // namespace
}  // namespace vk
