// The last look at an unpacked package before anything of it runs, or before --extract says it
// is done: every symbolic link of the tree, where it finally stands, leads to a place inside it.
#pragma once

#include <string>

namespace vk {

// What the refusal says was left undone.
enum class TreeCheckMoment {
    BeforeRunning,    // a plug-in, pre-install step or rollback program would run next
    BeforeExtracted,  // --extract would say it succeeded
};

// true when every link below the folder open on `folder` (named `folder_text` in the texts) stays
// inside it. Otherwise the package is refused as
// hostile (or, when the tree cannot be read whole, as unchecked): the reason goes to the console
// and to the package and support logs, and the caller ends the run with 1.
bool unpacked_tree_is_safe(int folder, const std::string& folder_text, TreeCheckMoment moment);

// The same before the package's programs run from `folder`; a debug build, which unpacks
// nothing and runs the files of its working folder, does not check.
bool unpacked_package_may_run(int folder, const std::string& folder_text);

}  // namespace vk
