/*
 * Dispatches the front end's command line. launch_start_screen_cli loads the package description,
 * logs the package version and checks the option combination; a refused line gets the
 * rejected-argument lines and the usage. Otherwise handle_cmd_args runs the command that
 * chosen_command picks, and runs the selection tests first when the choice asks for them. An
 * interactive update comes back as VALD_CMD_OPTION and is run with the loaded controller. After
 * any command, the end of the run is begun and then end_usbnic_session is called.
 */
#include "view/dispatcher.h"

#include "controller/package_load.h"
#include "view/silent_flow.h"
#include "view/version_cmd.h"

#include "utility/console.h"
#include "view/side_commands.h"
#include "view/update_flows.h"
#include "view/usbnic_session.h"
#include "vk_cmd_handler/cmd_version.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Invalid prints one line per rejected argument; a refused combination prints one line built from
// the reason check_option_combination gave. Under -q the same text also goes to every log. Both
// cases return kRunInvalidCommandLine.
std::uint8_t refuse(const CliOptions& options, CombinationCheck check, const ConsoleText& why) {
    if (check == CombinationCheck::Invalid) {
        if (options.quiet) {
            VK_LOG(AllLogs, "Invalid option:");
            for (const ConsoleText& line : options.invalid_lines) VK_LOG(AllLogs, "{}", line);
            VK_LOG(AllLogs, "{}", PackageLines(usage_text()));
        }
        for (const ConsoleText& line : options.invalid_lines) print_line(line);
        print_usage();
    } else {
        const ConsoleText line = "Invalid option combination: " + why;
        if (options.quiet) {
            VK_LOG(AllLogs, "{}", line);
            VK_LOG(AllLogs, "{}", PackageLines(usage_text()));
        }
        print_line(line);
        print_usage();
    }
    VK_LOG(DebugLog, "launch_start_screen_cli() - Invalid command line arguments supplied");
    VK_LOG(DebugLog, "launch_start_screen_cli() - End");
    return kRunInvalidCommandLine;
}

// The selective-update and inventory-support tests; 0 when the dispatch goes on.
std::uint8_t selection_tests(const CliOptions& options, const PackageXml& package) {
    // Each refusal is logged to the package and support logs, printed on the console, and returned
    // as kRunFailure.
    auto refuse_with = [](OwnText text) {
        VK_LOG(PackageAndSupport, "{}", text);
        print_line(text);
        return kRunFailure;
    };
    if (options.has_selective_update) {
        if (!package.supports_selective_update) return refuse_with("Selective udpate not supported");
        // -su= with nothing after the "=" still turns has_selective_update on, since a device list
        // may be empty, so the empty list is caught here rather than by the parser.
        if (options.selective_update.empty()) return refuse_with("Empty component list for selective update");
    }
    if (options.query_inventory && !package.supports_selective_update) {
        return refuse_with("Inventory not suppported");
    }
    return kRunSuccess;
}

std::uint8_t handle_cmd_args(const CliOptions& options, const PackageXml& package) {
    const CommandChoice choice = chosen_command(options);
    // Help returns before the selection tests: "-h -q -su=x" prints the usage even for a package
    // without selective update.
    if (choice.command == Command::Help) {
        print_usage();
        VK_LOG(DebugLog, "handle_cmd_args() - handle_help_cmd return code: {}", 0);
        return kRunSuccess;
    }
    if (choice.selection_tested) {
        if (std::uint8_t refused = selection_tests(options, package); refused != kRunSuccess) return refused;
    }
    // The update, extract and help cases are named here only so the switch covers every
    // enumerator; they fall through to the lines below.
    switch (choice.command) {
        case Command::List: return handle_list_cmd(options);
        case Command::FrameworkVersion: return handle_framework_version_cmd();
        case Command::InstallerVersion: return handle_installer_version_cmd(options);
        case Command::Version: return handle_version_cmd(options);
        case Command::UpdateRollback: return run_update_rollback(options);
        case Command::Help:
        case Command::SilentUpdate:
        case Command::InteractiveUpdate:
        case Command::Extract: break;
    }
    // --stoponfailure hands over to the update at once; the other lines come here last.
    if (!options.stop_on_failure) VK_LOG(DebugLog, "handle_cmd_args() - else case");
    if (choice.command == Command::SilentUpdate) {
        std::uint8_t result = execute_in_silentmode(options);
        if (!options.stop_on_failure) {
            VK_LOG(DebugLog, "handle_cmd_args() - return code to proceed installation: {}", result);
        }
        return result;
    }
    // VALD_CMD_OPTION is no result for the caller: it tells launch_start_screen_cli to run the
    // interactive update itself.
    return choice.command == Command::Extract ? handle_extract_cmd(options) : VALD_CMD_OPTION;
}

}  // namespace

std::uint8_t launch_start_screen_cli(const CliOptions& options) {
    VK_LOG(DebugLog, "launch_start_screen_cli() - Begin");
    const SelfExtractableController controller = parse_package_xml();
    VK_LOG(SupportLogMarked, "{}", get_package_version_text());
    ConsoleText why;
    CombinationCheck check = check_option_combination(options, &why);
    // A refused command line returns here, so begin_end_of_run and end_usbnic_session are not
    // reached.
    if (check != CombinationCheck::Accepted) return refuse(options, check, why);

    VK_LOG(DebugLog, "handle_cmd_args() - Begin");
    std::uint8_t result = handle_cmd_args(options, controller.package_xml);
    VK_LOG(DebugLog, "handle_cmd_args() - End");
    // run_interactive_update needs the controller that was loaded above, which handle_cmd_args
    // never receives.
    if (result == VALD_CMD_OPTION) {
        VK_LOG(DebugLog, "launch_start_screen_cli() - VALD_CMD_OPTION returned from handle_cmd_args");
        result = run_interactive_update(options, controller);
    } else {
        VK_LOG(DebugLog, "launch_start_screen_cli() - handle_cmd_args return code: {}", result);
    }
    // From here on the clean-up keeps its pace, and the way this run ends is settled.
    begin_end_of_run();
    end_usbnic_session();
    VK_LOG(DebugLog, "launch_start_screen_cli() - End");
    return result;
}

}  // namespace vk
