// A folder made where users may rename names: what the run holds is the folder it made, whatever
// is put at the random name of the folder it is made in, between that one's mkdir and its open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vk_common_utility/files/private_folder.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the owners of the fixture need root";
        char folder[] = "/tmp/vk_private_folder_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        // A user's folder, as a user's home is, with an empty folder of root's in it.
        ASSERT_EQ(::mkdir(at("home").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("home/keep").c_str(), 0755), 0);
        ASSERT_EQ(::chown(at("home").c_str(), kUser, kUser), 0);
        home_.reset(::open(at("home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(home_.valid());
    }
    void TearDown() override {
        set_staging_folder_seam(nullptr);
        if (!root_.empty()) fs::remove_all(root_);
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    std::vector<std::string> names_in_home() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(at("home"))) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string root_;
    UniqueFd home_;
};

TEST_F(PrivateFolder, WhatIsHeldIsTheFolderMadeWhateverIsPutWhereItIsMade) {
    struct Case {
        const char* name;
        // Done with the random name of the folder that the new one is made in, right after its
        // mkdir; `home` is the folder held.
        std::function<void(int home, const std::string& staging)> put;
        int error;
        bool meddled;
        std::vector<std::string> left;  // what stands in home afterwards ("*" for the random name)
    };
    const Case cases[] = {
        {"nothing", [](int, const std::string&) {}, 0, false, {"keep", "out"}},
        // The folder made is moved aside and an empty folder of root's put in its place: the
        // new folder is made in that one, where no user can change anything, and is the run's.
        {"an_empty_folder_of_roots",
         [](int home, const std::string& staging) {
             ASSERT_EQ(::renameat(home, staging.c_str(), home, "aside"), 0);
             ASSERT_EQ(::renameat(home, "keep", home, staging.c_str()), 0);
         },
         0, false, {"aside", "out"}},
        {"a_folder_of_the_user",
         [](int home, const std::string& staging) {
             ASSERT_EQ(::fchownat(home, staging.c_str(), kUser, kUser, AT_SYMLINK_NOFOLLOW), 0);
         },
         EEXIST, true, {"*", "keep"}},
        {"a_folder_of_roots_that_others_can_write",
         [](int home, const std::string& staging) {
             ASSERT_EQ(::fchmodat(home, staging.c_str(), 0777, 0), 0);
         },
         EEXIST, true, {"*", "keep"}},
        {"a_folder_with_an_entry",
         [](int home, const std::string& staging) {
             ASSERT_EQ(::mkdirat(home, (staging + "/planted").c_str(), 0700), 0);
         },
         EEXIST, true, {"*", "keep"}},
        {"a_link_to_an_empty_folder",
         [](int home, const std::string& staging) {
             ASSERT_EQ(::unlinkat(home, staging.c_str(), AT_REMOVEDIR), 0);
             ASSERT_EQ(::symlinkat("keep", home, staging.c_str()), 0);
         },
         EEXIST, true, {"*", "keep"}},
        // Something stands at the name when the folder is published: nothing is made, and the
        // folder it was made in goes again.
        {"the_name_taken",
         [](int home, const std::string&) { ASSERT_EQ(::mkdirat(home, "out", 0700), 0); },
         EEXIST, false, {"keep", "out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string staging;
        struct stat keep {};
        ASSERT_EQ(::stat(at("home/keep").c_str(), &keep), 0);
        set_staging_folder_seam([&](int home, const std::string& name) {
            staging = name;
            c.put(home, name);
        });
        PrivatelyMade made = make_folder_privately(home_.get(), "out", 0750, kUser);
        set_staging_folder_seam(nullptr);
        EXPECT_EQ(made.error, c.error);
        EXPECT_EQ(made.meddled, c.meddled);
        EXPECT_EQ(made.folder.valid(), c.error == 0);
        EXPECT_EQ(staging.rfind(".vk-new-", 0), 0u) << staging;
        std::vector<std::string> left = c.left;
        std::replace(left.begin(), left.end(), std::string("*"), staging);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in_home(), left);
        if (made.folder.valid()) {
            // Published at its name, given its owner, and never the folder of root's put there.
            struct stat held {};
            struct stat named {};
            ASSERT_EQ(::fstat(made.folder.get(), &held), 0);
            ASSERT_EQ(::stat(at("home/out").c_str(), &named), 0);
            EXPECT_EQ(held.st_ino, named.st_ino);
            EXPECT_NE(held.st_ino, keep.st_ino);
            EXPECT_EQ(held.st_uid, kUser);
            const mode_t mask = ::umask(0);
            ::umask(mask);
            EXPECT_EQ(held.st_mode & 07777, 0750 & ~mask);
        }
        fs::remove_all(at("home"));
        ASSERT_EQ(::mkdir(at("home").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("home/keep").c_str(), 0755), 0);
        ASSERT_EQ(::chown(at("home").c_str(), kUser, kUser), 0);
        home_.reset(::open(at("home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
}

}  // namespace
}  // namespace vk
