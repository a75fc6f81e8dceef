// Entry point of the update package.
#include <string>
#include <vector>

#include "launcher.h"

int main(int argc, char** argv) {
    vk::prepare_process();
    std::vector<std::string> arguments(argv, argv + argc);
    return vk::run_package(arguments);
}
