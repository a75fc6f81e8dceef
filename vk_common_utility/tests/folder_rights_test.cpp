/*
 * Checks the folder-rights predicates against a table of owner and mode pairs, one parameterised
 * case per row. Each case builds a stat from the row's owner and mode alone and compares every
 * predicate's answer with the row's. A separate test checks how an owner is turned into text.
 */
#include "vk_common_utility/files/folder_rights.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// One row per case: a name, an owner uid, a full st_mode that includes the file type bits, then
// the answer each predicate should give.
struct RightsRow {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool others_write;
    bool others_rename;
    bool roots_alone;
    bool only_root_renames_roots_things;
    bool owned_by_root;
    // Expected answer of users_alone for uid 1000.
    bool user_1000s_alone;
};

// The folders that the run meets: /var/log of a group, /tmp, a user's home, root's own.
const RightsRow kRows[] = {
    {"roots_own_0755", 0, S_IFDIR | 0755, false, false, true, true, true, false},
    {"roots_0700", 0, S_IFDIR | 0700, false, false, true, true, true, false},
    {"roots_group_writable_0775", 0, S_IFDIR | 0775, true, true, false, false, true, false},
    {"roots_others_writable_0757", 0, S_IFDIR | 0757, true, true, false, false, true, false},
    {"roots_sticky_1777", 0, S_IFDIR | 01777, true, false, false, true, true, false},
    {"roots_group_writable_sticky_1775", 0, S_IFDIR | 01775, true, false, false, true, true, false},
    {"a_users_0755", 1000, S_IFDIR | 0755, false, false, false, false, false, true},
    {"a_users_sticky_1777", 1000, S_IFDIR | 01777, true, false, false, false, false, false},
    {"a_users_group_writable_0770", 1000, S_IFDIR | 0770, true, true, false, false, false, false},
    {"roots_file_0644", 0, S_IFREG | 0644, false, false, true, true, true, false},
    {"roots_file_0666", 0, S_IFREG | 0666, true, true, false, false, true, false},
};

class FolderRights : public ::testing::TestWithParam<RightsRow> {};

TEST_P(FolderRights, AnswerFromOwnerAndModeAlone) {
    const RightsRow& row = GetParam();
    struct stat st {};
    st.st_uid = row.owner;
    st.st_mode = row.mode;
    st.st_nlink = 7;  // never asked
    EXPECT_EQ(others_can_write(st), row.others_write);
    // The sticky bit splits the two answers: the 01777 rows expect others_write true but
    // others_rename false.
    EXPECT_EQ(others_can_rename_in(st), row.others_rename);
    EXPECT_EQ(roots_alone(st), row.roots_alone);
    EXPECT_EQ(only_root_renames_roots_things_in(st), row.only_root_renames_roots_things);
    EXPECT_EQ(owned_by_root(st), row.owned_by_root);
    EXPECT_EQ(users_alone(st, 1000), row.user_1000s_alone);
    // For uid 0, users_alone is checked against the roots_alone column, so the two must agree in
    // every row.
    EXPECT_EQ(users_alone(st, 0), row.roots_alone);
}

// gtest uses each row's name as the case name, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FolderRights, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RightsRow>& info) { return std::string(info.param.name); });

TEST(FolderRights, OwnerTextNamesRootAndUsers) {
    EXPECT_EQ(owner_text(0), "root");
    EXPECT_EQ(owner_text(65534), "user 65534");
}

}  // namespace
}  // namespace vk
