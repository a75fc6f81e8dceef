/*
 * Maps each ExtractError to its enumerator's spelling, for logs and messages.
 */
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

std::string_view extract_error_name(ExtractError error) {
    switch (error) {
        case ExtractError::Success: return "Success";
        case ExtractError::EexcPathFailed: return "EexcPathFailed";
        case ExtractError::FailToOpenFile: return "FailToOpenFile";
        case ExtractError::FailToOpenArchive: return "FailToOpenArchive";
        case ExtractError::NotADirectory: return "NotADirectory";
        case ExtractError::FailToExtract: return "FailToExtract";
        case ExtractError::FileNotFOund: return "FileNotFOund";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "Unknown";
}

}  // namespace vk
