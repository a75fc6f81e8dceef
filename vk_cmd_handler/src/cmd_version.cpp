/*
 * Builds a dotted four-part version from kFrameworkVersionDigits out of two-character groups,
 * taken in the order of their starting positions 3, 7, 5 and 1.
 */
#include "vk_cmd_handler/cmd_version.h"

#include <string_view>

#include <fmt/format.h>

namespace vk {
namespace {
// first_position counts from 1, so group(3) is the characters at indices 2 and 3.
constexpr std::string_view group(int first_position) {
    return std::string_view(kFrameworkVersionDigits).substr(static_cast<std::size_t>(first_position - 1), 2);
}
}  // namespace

std::string framework_version_dotted() { return fmt::format("{}.{}.{}.{}", group(3), group(7), group(5), group(1)); }

ConsoleText get_package_version_text() {
    return console_format("Update Package version : {}.{}.{}.{}", OwnText(group(3)), OwnText(group(7)),
                          OwnText(group(5)), OwnText(group(1)));
}

}  // namespace vk
