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

// true when every link below `folder` stays inside it. Otherwise the package is refused as
// hostile (or, when the tree cannot be read whole, as unchecked): the reason goes to the console
// and to the package and support logs, and the caller ends the run with 1.
bool unpacked_tree_is_safe(const std::string& folder, TreeCheckMoment moment);

// The same before the package's programs run from `folder`; a debug build, which unpacks
// nothing and runs the files of its working folder, does not check.
bool unpacked_package_may_run(const std::string& folder);

}  // namespace vk
