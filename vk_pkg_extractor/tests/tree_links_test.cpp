// The links of an unpacked tree, checked where they stand: at their real depth, without following
// any link, at any depth of folders.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vk_common_utility/files/tree_walk.h"
#include "vk_pkg_extractor/tree_links.h"

namespace vk {
namespace {
namespace fs = std::filesystem;

// A tree below a fresh folder of its own, with the folder above it holding a file that an
// escaping link could name.
class TreeLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vk-tree-links-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        outside_ = pattern;
        top_ = outside_ / "top";
        fs::create_directories(top_);
        std::ofstream(outside_ / "evil") << "outside\n";
    }
    void TearDown() override { fs::remove_all(outside_); }

    void file(const std::string& path) {
        fs::create_directories((top_ / path).parent_path());
        std::ofstream(top_ / path) << "x\n";
    }
    void link(const std::string& path, const std::string& target) {
        fs::create_directories((top_ / path).parent_path());
        fs::create_directory_symlink(target, top_ / path);
    }

    fs::path outside_;
    fs::path top_;
};

std::string chain(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) path += (path.empty() ? "" : "/") + std::string("d");
    return path;
}

std::string ups(int count) {
    std::string path;
    for (int i = 0; i < count; ++i) path += "../";
    return path;
}

struct TreeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // path below the top, target
    bool contained;
    std::string escaping;  // the link reported, when one escapes
};

TEST_F(TreeLinksTest, EveryLinkIsCheckedWhereItStands) {
    const std::vector<TreeCase> cases = {
        {"inside_at_every_depth",
         {{"top", "bin/tool"}, {"bin/tool", "../share/tool.sh"}, {"a/b/c", "../../share"}, {"a/b/d", "../.."},
          {"self", "."}},
         true,
         ""},
        // The link's real folder decides, whatever its name reads like.
        {"climbs_out_of_the_top", {{"upd", "../evil"}}, false, "upd"},
        {"climbs_out_from_its_depth", {{"a/b/ok", "../../x"}, {"a/b/c/upd", "../../../../evil"}}, false,
         "a/b/c/upd"},
        {"absolute", {{"lib/libx.so", "/etc/passwd"}}, false, "lib/libx.so"},
        {"dot_dot_after_a_name", {{"a/up", "b/../../.."}}, false, "a/up"},
        // A link to a folder is checked, never walked into: nothing below it is looked at again.
        {"link_to_a_folder_inside", {{"a/loop", ".."}, {"b", "a"}, {"a/again", "../b/loop"}}, true, ""},
        {"link_to_a_folder_outside", {{"out", "../"}}, false, "out"},
        {"target_with_a_line_feed", {{"a/x", "b\nc"}}, false, "a/x"},
    };
    // The same where the listing tells no entry's type, as some file systems' listings do not.
    for (const bool types_hidden : {false, true})
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (types_hidden ? ", types hidden" : ""));
        fs::remove_all(top_);
        fs::create_directories(top_);
        file("share/tool.sh");
        for (const auto& [path, target] : c.links) link(path, target);
        set_walk_seams(WalkSeams{types_hidden, nullptr});
        const TreeLinks result = check_tree_links(top_.string());
        set_walk_seams(WalkSeams{});
        EXPECT_EQ(result.outcome, c.contained ? TreeLinks::Outcome::Contained : TreeLinks::Outcome::Escapes);
        EXPECT_EQ(result.link, c.escaping);
        if (!c.contained) {
            const auto it = std::find_if(c.links.begin(), c.links.end(),
                                         [&](const auto& l) { return l.first == c.escaping; });
            ASSERT_NE(it, c.links.end());
            EXPECT_EQ(result.target, it->second);
        }
    }
}

// Deeper than the folders the walk holds open at once, with few descriptors left: a link at the
// bottom is checked at its real depth, and the walk comes back up through folders it let go of.
TEST_F(TreeLinksTest, AnyDepthWithFewDescriptors) {
    constexpr int kDepth = 300;
    const std::string bottom = chain(kDepth);
    link(bottom + "/home", ups(kDepth) + "share/tool.sh");
    link(chain(1) + "/side/after", "../../share");
    file("share/tool.sh");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit few = saved;
    few.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const TreeLinks inside = check_tree_links(top_.string());
    fs::remove(top_ / chain(1) / "side" / "after");
    link(chain(1) + "/side/after", "../../../evil");
    const TreeLinks beside = check_tree_links(top_.string());
    fs::remove(top_ / bottom / "home");
    link(bottom + "/home", ups(kDepth + 1) + "evil");
    fs::remove(top_ / chain(1) / "side" / "after");
    const TreeLinks deep = check_tree_links(top_.string());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(inside.outcome, TreeLinks::Outcome::Contained) << inside.link << ": " << inside.error;
    EXPECT_EQ(beside.outcome, TreeLinks::Outcome::Escapes);
    EXPECT_EQ(beside.link, "d/side/after");
    EXPECT_EQ(deep.outcome, TreeLinks::Outcome::Escapes);
    EXPECT_EQ(deep.link, bottom + "/home");
}

// The top is opened without following a link; the caller's descriptor keeps its position.
TEST_F(TreeLinksTest, TopIsNeverALinkAndTheCallersDescriptorStays) {
    fs::create_directory_symlink(top_, outside_ / "top-link");
    EXPECT_EQ(check_tree_links((outside_ / "top-link").string()).outcome, TreeLinks::Outcome::Unreadable);

    link("a/up", "../../evil");
    const int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    const off_t before = ::lseek(top, 0, SEEK_CUR);
    const TreeLinks result = check_tree_links(top);
    EXPECT_EQ(::lseek(top, 0, SEEK_CUR), before);
    ::close(top);
    EXPECT_EQ(result.outcome, TreeLinks::Outcome::Escapes);
    EXPECT_EQ(result.link, "a/up");
}

}  // namespace
}  // namespace vk
