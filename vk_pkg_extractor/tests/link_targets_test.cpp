// Which symbolic-link targets stay inside the extraction folder, resolved from the link's own
// folder one component at a time, where the link is created and where it is moved up to.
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
        // Counted from the name as the link is created: "." components and repeated "/" lead
        // nowhere, also at the end ("c/." is created as "c", at the top).
        {"c/.", "..", false},
        {"c/.", ".", true},
        {"c/./", "..", false},
        {"c/d/./.", "../..", false},
        {"c/d/./.", "..", true},
        {"c//d", "..", true},
        {"./c", "..", false},
        // Checked where it is used: the content of "l64", "payload" and "updaterollback" is
        // moved up into the extraction folder, one after the other.
        {"l64/upd", "../bin/upd", false},
        {"l64/upd", "bin/upd", true},
        {"l64/sub", "..", false},
        {"l64/bin/upd", "../lib/libx.so", true},
        {"l64/bin/upd", "../../x", false},
        {"payload/fw.bin", "../images/fw.bin", false},
        {"payload/sub/fw.bin", "../fw.bin", true},
        {"updaterollback/UpdRollBack", "../lib/librb.so", false},
        {"l64/payload/fw.bin", "../x", false},
        {"l64/payload/sub/fw.bin", "../x", true},
        {"l64/./upd", "../bin/upd", false},
        {".//l64/upd", "../bin/upd", false},
        // Only a leading folder of that name is moved up, and never the folder itself.
        {"lib/l64/x", "../y", true},
        {"l64", "bin", true},
        {"l64/.", "..", false},
        {"L64/upd", "../bin/upd", true},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(is_contained_link_target(c.link, c.target), c.contained) << c.link << " -> " << c.target;
    }
}

// Each target that a link may not hold is refused for its own cause.
TEST(LinkTargets, RefusedForTheirOwnCause) {
    struct Case {
        const char* link;
        std::string target;
        LinkTargetFault fault;
    };
    const Case cases[] = {
        {"link", "a.txt", LinkTargetFault::None},
        {"link", "", LinkTargetFault::Empty},
        {"link", std::string("a.txt\0b", 7), LinkTargetFault::NulByte},
        // Inside the folder, were it not for the control byte.
        {"a/link", "sub\na.txt", LinkTargetFault::ControlByte},
        {"link", "esc\x1b[2J", LinkTargetFault::ControlByte},
        {"link", "/etc/passwd", LinkTargetFault::Leaves},
        {"link", "../x", LinkTargetFault::Leaves},
        {"l64/upd", "../bin/upd", LinkTargetFault::Leaves},
        // A NUL byte is told before the way the target leads.
        {"link", std::string("/etc\0", 5), LinkTargetFault::NulByte},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link_target_fault(c.link, c.target), c.fault) << c.link << " -> " << c.target;
    }
}

}  // namespace
}  // namespace vk::detail
