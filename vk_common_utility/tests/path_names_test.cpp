// The path rules that every reader of a path shares: each answers the cases where a second,
// slightly different copy of the rule once answered otherwise.
#include "vk_common_utility/files/path_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vk {
namespace {

TEST(PathNames, EachRuleAnswersTheFormsAPathCanTake) {
    struct Case {
        std::string_view path;
        std::string_view without_slashes;
        std::vector<std::string> components;
    };
    const Case cases[] = {
        {"", "", {}},
        {"/", "/", {}},
        {"///", "/", {}},
        {"a/b/", "a/b", {"a", "b"}},
        {"/a//./b/", "/a//./b", {"a", "b"}},
        {"./..//.", "./..//.", {".."}},
        {"a/../b", "a/../b", {"a", "..", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_trailing_slashes(c.path), c.without_slashes) << c.path;
        std::vector<std::string> components;
        for_each_component(c.path, [&](std::string_view name) { components.emplace_back(name); });
        EXPECT_EQ(components, c.components) << c.path;
    }
    EXPECT_TRUE(is_dot_or_dot_dot("."));
    EXPECT_TRUE(is_dot_or_dot_dot(".."));
    for (const char* name : {"", "...", ".a", "a.", "./", "a/.."}) EXPECT_FALSE(is_dot_or_dot_dot(name)) << name;

    EXPECT_EQ(joined_path("", "x"), "x");  // a relative name stays relative
    EXPECT_EQ(joined_path("/", "x"), "/x");
    EXPECT_EQ(joined_path("/a", "x"), "/a/x");
    EXPECT_EQ(joined_path("/a/", "x"), "/a/x");
    EXPECT_EQ(joined_path("a", "x/y"), "a/x/y");
}

}  // namespace
}  // namespace vk
