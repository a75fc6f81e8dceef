// How a run recognises what killed runs left: the folders'
// names, and the debug log of a process whose digits could also be read as another process.
#include <gtest/gtest.h>

#include <set>

#include "model/leftovers.h"

namespace vk {
namespace {

TEST(Leftovers, FolderNamesAreVersionFourUuidsOfTheRfcVariantInLowercase) {
    for (const char* name : {"0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-9a7b-6c5d4e3f2a1b",
                             "0f4e1c2a-9b3d-4e5f-aa7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-ba7b-6c5d4e3f2a1b"}) {
        EXPECT_TRUE(is_extraction_folder_name(name)) << name;
    }
    for (const char* name : {"0f4e1c2a-9b3d-4e5f-0a7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-7a7b-6c5d4e3f2a1b",
                             "0f4e1c2a-9b3d-4e5f-ca7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-fa7b-6c5d4e3f2a1b",
                             "0f4e1c2a-9b3d-3e5f-8a7b-6c5d4e3f2a1b", "0F4E1C2A-9B3D-4E5F-8A7B-6C5D4E3F2A1B",
                             "0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1", "0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1bc",
                             "0f4e1c2a_9b3d-4e5f-8a7b-6c5d4e3f2a1b", "vk-cwd", ""}) {
        EXPECT_FALSE(is_extraction_folder_name(name)) << name;
    }
}

TEST(Leftovers, DebugLogIsTheProcessesOnlyWhenNoLongerReadingIsAlive) {
    struct Row {
        const char* name;
        std::uint32_t pid;
        std::set<std::uint32_t> alive;
        bool expected;
    };
    const Row rows[] = {
        {"PKG_A00234_debug_log.txt", 234, {}, true},
        // "A00" in front: numbers with a leading zero are no process ids.
        {"PKG_A00234_debug_log.txt", 234, {4, 34}, true},
        // "PKG1" with process 234, or "PKG" with process 1234: the latter is alive.
        {"PKG1234_debug_log.txt", 234, {1234}, false},
        {"PKG1234_debug_log.txt", 234, {4}, true},
        {"PKG1234_debug_log.txt", 1234, {}, true},
        {"PKG1234_debug_log.txt", 34, {234}, false},
        {"PKG1234_debug_log.txt", 23, {}, false},  // not its number
        {"234_debug_log.txt", 234, {}, false},     // no package name in front
        {"PKG234_debug_log.txt.1", 234, {}, false},
        {"PKG234.log", 234, {}, false},
    };
    for (const Row& row : rows) {
        const auto alive = [&](std::uint32_t pid) { return row.alive.count(pid) != 0; };
        EXPECT_EQ(is_debug_log_of(row.name, row.pid, alive), row.expected) << row.name << " " << row.pid;
    }
}

}  // namespace
}  // namespace vk
