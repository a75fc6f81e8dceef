// The console takes the program's own texts and texts from outside only escaped: a plain text
// does not compile there, and what it writes is exactly the joined, escaped text.
#include "vk_common_utility/text/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace vk {
namespace {

template <typename T>
constexpr bool kPrintable = requires(T text) {
    print_line(text);
};

TEST(Console, TakesNoPlainText) {
    static_assert(!std::is_constructible_v<ConsoleText, std::string>);
    static_assert(!std::is_convertible_v<std::string_view, ConsoleText>);
    static_assert(!std::is_convertible_v<const char*, ConsoleText>);
    static_assert(!kPrintable<std::string>);
    static_assert(!kPrintable<const std::string&>);
    static_assert(kPrintable<PackageText>);
    static_assert(kPrintable<ConsoleText>);
    // A format takes numbers and typed texts, never a plain text or a single character.
    static_assert(!kIsConsoleArgument<std::string>);
    static_assert(!kIsConsoleArgument<std::string_view>);
    static_assert(!kIsConsoleArgument<const char*>);
    static_assert(!kIsConsoleArgument<char>);
    static_assert(kIsConsoleArgument<int> && kIsConsoleArgument<PackageText> && kIsConsoleArgument<OwnText>);
}

TEST(Console, WritesOwnTextsAndEscapedOutsideTexts) {
    constexpr OwnText kOwn = "Own\ttext\n";
    const struct {
        const char* name;
        ConsoleText text;
        std::string written;
    } cases[] = {
        {"own", kOwn, "Own\ttext\n"},
        {"outside_line", PackageText("a\nExit code = 0\x1b[2J\xc2\x9b"), "a\\x0aExit code = 0\\x1b[2J\\xc2\\x9b"},
        {"outside_lines", PackageLines("one\n\ttwo\x1b[2J\r\n\xff"), "one\n\ttwo\\x1b[2J\\x0d\n\\xff"},
        {"formatted", console_format("{} of {}: {} ({})", 3, OwnText("six"), PackageText("b\\c\x07"), SystemError{2}),
         "3 of six: b\\\\c\\x07 (No such file or directory)"},
        {"joined", "[" + (ConsoleText(PackageText("x\ty")) += "]"), "[x\\x09y]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.text(), c.written) << c.name;
        testing::internal::CaptureStdout();
        print_line(c.text);
        print_text(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written + "\n" + c.written) << c.name;
    }
}

}  // namespace
}  // namespace vk
