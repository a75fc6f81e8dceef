// Entry point of the update package.
#include <array>
#include <string>
#include <vector>

#include "launcher.h"
#include "vk_common_utility/layout/front_end_mark.h"
#include "vk_common_utility/signals/end_signal.h"

namespace {

// The mark by which the package builder knows this executable for the package's front end.
constexpr std::array<char, vk::kFrontEndMarkHead.size() + vk::kFrontEndMarkTail.size()> kFrontEndMark =
    vk::joined_front_end_mark();

}  // namespace

int main(int argc, char** argv) {
    // The mark's address reaches code, so the linker keeps it although nothing reads it.
    asm volatile("" : : "r"(kFrontEndMark.data()));
    vk::prepare_process();
    // The run ends through its own end whatever its flows throw (run_package catches that);
    // should the end itself fail, the run still ends as a failure.
    std::uint8_t exit_code = 1;
    try {
        const std::vector<std::string> arguments(argv, argv + argc);
        exit_code = vk::run_package(arguments);
    } catch (...) {
        exit_code = 1;
    }
    vk::end_by_recorded_signal();
    return exit_code;
}
