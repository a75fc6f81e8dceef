#include "vk_common_utility/files/folder_rights.h"

#include <fmt/format.h>

namespace vk {
namespace {

constexpr uid_t kRootUser = 0;
// The mode bits that let users other than the owner write a file, or change the names in a folder.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

}  // namespace

bool others_can_write(const struct stat& st) { return (st.st_mode & kOthersWrite) != 0; }

bool others_can_rename_in(const struct stat& folder) {
    return others_can_write(folder) && (folder.st_mode & S_ISVTX) == 0;
}

bool owned_by_root(const struct stat& st) { return st.st_uid == kRootUser; }

bool users_alone(const struct stat& st, uid_t user) { return st.st_uid == user && !others_can_write(st); }

bool roots_alone(const struct stat& st) { return users_alone(st, kRootUser); }

bool only_root_renames_roots_things_in(const struct stat& folder) {
    return owned_by_root(folder) && !others_can_rename_in(folder);
}

std::string owner_text(uid_t uid) { return uid == kRootUser ? std::string("root") : fmt::format("user {}", uid); }

}  // namespace vk
