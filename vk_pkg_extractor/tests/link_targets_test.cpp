// Which symbolic-link targets stay inside the extraction folder, resolved from the link's own
// folder one component at a time.
#include <gtest/gtest.h>

#include <string>

#include "extract_entries.h"

namespace vk::detail {
namespace {

struct LinkCase {
    const char* link;
    std::string target;
    bool contained;
};

TEST(LinkTargets, StayInsideOrAreRefused) {
    const LinkCase cases[] = {
        {"current", "Version.txt", true},
        {"bin/tool", "../share/tool.sh", true},
        {"lib/libx.so", "../lib64/libx.so.1", true},
        {"a/b/c/link", "../../../top", true},
        {"a/b/link", "./.././../x//y", true},
        // The link's own folder, and the extraction folder itself.
        {"a/link", ".", true},
        {"a/link", "..", true},
        {"dot/./link", "../x", true},
        // Climbing above the extraction folder, at the end or on the way.
        {"link", "../target", false},
        {"a/link", "../../target", false},
        {"a/b/link", "../../../a/b/x", false},
        {"link", "..", false},
        {"a//link", "../../x", false},
        // A ".." after a name climbs from wherever that name leads (itself a link, maybe).
        {"up", "self/../target", false},
        {"a/link", "x/../y", false},
        {"a/b/link", "../c/../d", false},
        // Absolute, empty, or holding a control byte.
        {"link", "/etc/passwd", false},
        {"a/link", "", false},
        {"link", "name\nwith line feed", false},
        {"link", std::string("tab\there"), false},
        {"link", std::string("del\x7f"), false},
        // A link whose own name climbs is never resolved.
        {"../link", "x", false},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(is_contained_link_target(c.link, c.target), c.contained) << c.link << " -> " << c.target;
    }
}

}  // namespace
}  // namespace vk::detail
