// The checks that end an extraction with --extract once its entries may stand in the target: a
// signal that ends the run, and, at the very end, whether the path given still leads to the
// folder extracted into.
#pragma once

#include <optional>
#include <string>

#include "vk_common_utility/files/held_folder.h"
#include "vk_common_utility/text/console.h"

namespace vk {

// Why an extraction fails once its entries may have been moved into the target, and how the
// line goes on: after a full stop ("... . What was extracted ...") or after a colon.
struct LateFailure {
    ConsoleText why;
    bool colon = false;
};

// The reason when a signal has been recorded: the extraction does not end as done.
std::optional<LateFailure> ending_by_signal(const std::string& path);

// The last checks once the entries are moved in: the path given to --extract still leads to the
// folder extracted into, and no signal has ended the run. Once they pass, the run's end begins:
// a signal that comes later no longer changes how the run ends, so the extraction is done
// whatever comes. The reason when a check fails.
std::optional<LateFailure> last_check_failure(const HeldFolder& target, const std::string& path);

}  // namespace vk
