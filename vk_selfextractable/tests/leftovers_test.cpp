// How a run recognises the folders that killed runs left: by their names.
#include <gtest/gtest.h>

#include "model/leftovers.h"

namespace vk {
namespace {

// Every accepted name has the same shape: five lowercase hex groups of 8-4-4-4-12 joined by
// hyphens, a third group that starts with 4, and a fourth group whose first digit is 8, 9, a or b.
TEST(Leftovers, FolderNamesAreVersionFourUuidsOfTheRfcVariantInLowercase) {
    for (const char* name : {"0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-9a7b-6c5d4e3f2a1b",
                             "0f4e1c2a-9b3d-4e5f-aa7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-ba7b-6c5d4e3f2a1b"}) {
        EXPECT_TRUE(is_extraction_folder_name(name)) << name;
    }
    // Each rejected name breaks that shape in one way only: a fourth-group digit of 0, 7, c or f,
    // a third group starting with 3, uppercase, one character short or long, or an underscore for
    // a hyphen; a plain folder name and the empty name fail too.
    for (const char* name : {"0f4e1c2a-9b3d-4e5f-0a7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-7a7b-6c5d4e3f2a1b",
                             "0f4e1c2a-9b3d-4e5f-ca7b-6c5d4e3f2a1b", "0f4e1c2a-9b3d-4e5f-fa7b-6c5d4e3f2a1b",
                             "0f4e1c2a-9b3d-3e5f-8a7b-6c5d4e3f2a1b", "0F4E1C2A-9B3D-4E5F-8A7B-6C5D4E3F2A1B",
                             "0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1", "0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1bc",
                             "0f4e1c2a_9b3d-4e5f-8a7b-6c5d4e3f2a1b", "vk-cwd", ""}) {
        EXPECT_FALSE(is_extraction_folder_name(name)) << name;
    }
}

}  // namespace
}  // namespace vk
