#include "view/extract_checks.h"

#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/package_text.h"

namespace vk {

std::optional<LateFailure> ending_by_signal(const std::string& path) {
    if (end_signal() == 0) return std::nullopt;
    return LateFailure{console_format("The package cannot be extracted into {}: the run is ending by signal {}",
                                      PackageText(path), end_signal())};
}

std::optional<LateFailure> last_check_failure(const HeldFolder& target, const std::string& path) {
    if (!target.still_named()) {
        return LateFailure{
            console_format("{} was replaced while the package was extracted into it", PackageText(target.path())),
            true};
    }
    // One step: a signal recorded before the end began is the run's end signal, one after it a
    // late one.
    begin_end_of_run();
    return ending_by_signal(path);
}

}  // namespace vk
