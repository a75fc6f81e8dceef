// Runs one framework-rollback, install-path or payload operation with the real logger, for
// the log-line tests in the sandbox rig. The operation works in FOLDER, which becomes the
// working folder. Prints the operation's result.
// Usage: vk_rollback_log_driver FOLDER rollback TIMEOUT
//        vk_rollback_log_driver FOLDER installpath TYPE PATH
//        vk_rollback_log_driver FOLDER pqc SIGN_FILE KEY_FILE
//        vk_rollback_log_driver FOLDER place COPY_REQUIRED TIERF
//        vk_rollback_log_driver FOLDER decide TIERF STAGED ENTRY...
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/payload_placement.h"
#include "controller/rollback_decision.h"
#include "rollback_runner.h"
#include "vk_cmd_handler/cmd_install_path.h"
#include "vk_logger/logger.h"

namespace {

constexpr int kUsage = 2;

int run(const std::vector<std::string>& args) {
    if (args.size() < 2 || ::chdir(args[0].c_str()) != 0) return kUsage;
    vk::SelfExtractableController controller;
    controller.extraction_dir = args[0];
    const std::string& command = args[1];
    if (command == "rollback" && args.size() == 3) {
        std::printf("%u\n", vk::run_framework_rollback_within(args[0], std::stoull(args[2])));
    } else if (command == "installpath" && args.size() == 4) {
        const vk::InstallPathResult result = vk::form_application_install_path(args[2], args[3]);
        std::printf("%u [%s]\n", result.code, result.path.c_str());
    } else if (command == "pqc" && args.size() == 4) {
        vk::SupportedDevice device;
        device.payload_image.edit().pqc_validation_required = true;
        device.payload_image.edit().signature_info.push_back({args[2], args[3]});
        controller.package_xml.supported_devices.push_back(device);
        std::printf("%u\n", vk::validate_pqc_required_metadata(controller));
    } else if (command == "place" && args.size() == 4) {
        std::printf("%u\n", vk::move_payload_dir_for(controller, args[2] == "1", args[3] == "1"));
    } else if (command == "decide" && args.size() >= 4) {
        vk::set_staged_on_bmc(args[3] == "1");
        controller.payload_files.assign(args.begin() + 4, args.end());
        vk::decide_framework_rollback(controller, args[2] == "1");
    } else {
        return kUsage;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vk::hold_log_folders(vk::reach_log_folders());
    vk::init_logger("", false, 0);
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
