// get_activation_rule_msg decodes the rule engine's message; invalid UTF-8 bytes become
// U+FFFD. The engine's two entries are stood in for through the lockdown manager's seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "brand_fill.h"
#include "vk_lockdown_mgr/pm_module.h"

namespace {
const char* g_message = nullptr;
int g_frees = 0;

// strdup hands out a malloc'd copy, which release_message can free with std::free. A null
// g_message makes the source return null.
char* scripted_message() { return g_message == nullptr ? nullptr : strdup(g_message); }
void release_message(char* message) {
    ++g_frees;
    std::free(message);
}

TEST(RuleMessage, DecodedOrLeftAlone) {
    const vk::detail::RuleMessageSource source{&scripted_message, &release_message};
    // The source lives on this test's stack, so it is cleared at the end before it goes out of
    // scope.
    vk::detail::set_rule_message_source(&source);
    struct Case {
        const char* name;
        const char* engine_message;
        std::string expected;
        int frees;
    };
    // A null message frees nothing and leaves the text alone. An empty one is freed but also
    // leaves the text alone. Otherwise the text is replaced, with newlines kept and each invalid
    // byte turned into U+FFFD.
    const Case cases[] = {
        {"no message", nullptr, "before", 0},
        {"empty message", "", "before", 1},
        {"plain", "Reboot required\n\n", "Reboot required\n\n", 1},
        {"invalid bytes",
         "a\xFF\xFE"
         "b\xC3",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\xEF\xBF\xBD",
         1},
    };
    for (const Case& c : cases) {
        g_message = c.engine_message;
        g_frees = 0;
        std::string text = "before";
        vk::get_activation_rule_msg(text);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(g_frees, c.frees) << c.name;
    }
    vk::detail::set_rule_message_source(nullptr);
}

}  // namespace
