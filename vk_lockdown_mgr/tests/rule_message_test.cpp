// get_activation_rule_msg decodes the rule engine's message; invalid UTF-8 bytes become
// U+FFFD. The engine's two entries are stood in for here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vk_lockdown_mgr/pm_module.h"

namespace {
const char* g_message = nullptr;
int g_frees = 0;
}  // namespace

extern "C" char* get_activation_rule_message(void) { return g_message == nullptr ? nullptr : strdup(g_message); }
extern "C" void free_activation_rule_message(char* message) {
    ++g_frees;
    std::free(message);
}

namespace {

TEST(RuleMessage, DecodedOrLeftAlone) {
    struct Case {
        const char* name;
        const char* engine_message;
        std::string expected;
        int frees;
    };
    const Case cases[] = {
        {"no message", nullptr, "before", 0},
        {"empty message", "", "before", 1},
        {"plain", "Reboot required\n\n", "Reboot required\n\n", 1},
        {"invalid bytes", "a\xFF\xFE" "b\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD", 1},
    };
    for (const Case& c : cases) {
        g_message = c.engine_message;
        g_frees = 0;
        std::string text = "before";
        vk::get_activation_rule_msg(text);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(g_frees, c.frees) << c.name;
    }
}

}  // namespace
