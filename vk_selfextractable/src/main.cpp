// Entry point of the update package.
#include <string>
#include <vector>

#include "launcher.h"
#include "vk_common_utility/end_signal.h"

int main(int argc, char** argv) {
    vk::prepare_process();
    std::vector<std::string> arguments(argv, argv + argc);
    const std::uint8_t exit_code = vk::run_package(arguments);
    vk::end_by_recorded_signal();
    return exit_code;
}
