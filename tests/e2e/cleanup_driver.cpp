// Runs the controller clean-up with a given run code, as a view does before it returns, and
// exits with the code it answers. Used in the sandbox to see the reboot reach systemctl.
#include <cstdlib>
#include <string>

#include "controller/cleanup.h"
#include "model/extraction_folder.h"
#include "vk_logger/logger.h"

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    vk::hold_log_folders(vk::reach_log_folders());
    vk::init_logger("", false, 0);
    vk::SelfExtractableController controller;
    controller.extraction_dir = argv[1];
    int error = 0;
    vk::hold_run_folder(vk::HeldFolder::make(controller.extraction_dir, 0700, error));
    if (error != 0) return 101;
    controller.extraction_fd = vk::run_folder().fd();
    return vk::cleanup_n_exit(controller,
                              static_cast<std::uint8_t>(static_cast<int>(std::strtol(argv[2], nullptr, 10))));
}
