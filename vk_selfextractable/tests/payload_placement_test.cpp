// Signature-metadata check and payload placement in a real extraction folder.
#include "controller/payload_placement.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "extraction_folder.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using test::ExtractionFolder;
using test::sorted;

// Each test gets its own ExtractionFolder, which the controller's extraction_dir points at. It
// holds payload/fw.bin with mode 0755, a nested payload/sub/inner.bin, and a KEVConfig.xml outside
// the payload folder that placement must not touch.
class PayloadPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        controller_.extraction_dir = folder_.str();
        folder_.write("payload/fw.bin", "image", 0755);
        folder_.write("payload/sub/inner.bin", "inner");
        folder_.write("KEVConfig.xml", "<KEVConfig/>");
    }
    ExtractionFolder folder_;
    SelfExtractableController controller_;
};

// With copy_required false, the tierf flag makes no difference: nothing moves, and payload_files
// names each file by its path under the extraction folder, so the "payload/" prefix stays.
TEST_F(PayloadPlacement, WithoutCopyRequiredOnlyTheFilesAreListed) {
    for (bool tierf : {false, true}) {
        controller_.payload_files.clear();
        EXPECT_EQ(move_payload_dir_for(controller_, false, tierf), 0);
        EXPECT_EQ(sorted(controller_.payload_files),
                  (std::vector<std::string>{"payload/fw.bin", "payload/sub/inner.bin"}));
        EXPECT_TRUE(folder_.has("payload/fw.bin"));
        EXPECT_FALSE(folder_.has("fw.bin"));
        EXPECT_FALSE(folder_.has("sub"));
    }
}

// A sub/own.txt made before the move shows that an existing folder of the payload's name is merged
// into rather than replaced. The list then names the files where they end up, without the
// "payload/" prefix.
TEST_F(PayloadPlacement, OlderServerMovesFilesAndFoldersUpAndDropsThePayloadFolder) {
    folder_.write("sub/own.txt", "a folder of that name is already there");
    EXPECT_EQ(move_payload_dir_for(controller_, true, false), 0);
    EXPECT_EQ(sorted(controller_.payload_files), (std::vector<std::string>{"fw.bin", "sub/inner.bin"}));
    EXPECT_EQ(folder_.read("fw.bin"), "image");
    EXPECT_EQ(folder_.read("sub/inner.bin"), "inner");
    EXPECT_EQ(folder_.read("sub/own.txt"), "a folder of that name is already there");
    EXPECT_FALSE(folder_.has("payload"));
    EXPECT_TRUE(folder_.has("KEVConfig.xml"));
}

// The list is the same as in the move case, but the files are copied, so the payload folder keeps
// every original.
TEST_F(PayloadPlacement, TierFCopiesAndKeepsThePayloadFolder) {
    folder_.write("sub/own.txt", "kept");
    EXPECT_EQ(move_payload_dir_for(controller_, true, true), 0);
    EXPECT_EQ(sorted(controller_.payload_files), (std::vector<std::string>{"fw.bin", "sub/inner.bin"}));
    EXPECT_EQ(folder_.read("fw.bin"), "image");
    EXPECT_EQ(folder_.read("sub/inner.bin"), "inner");
    EXPECT_EQ(folder_.read("sub/own.txt"), "kept");
    EXPECT_TRUE(folder_.has("payload/fw.bin"));
    EXPECT_TRUE(folder_.has("payload/sub/inner.bin"));
}

// payload_files is seeded with a stale entry to show that, even when there is nothing to place,
// the call empties the list in both modes and still returns 0.
TEST_F(PayloadPlacement, AMissingPayloadFolderIsNothingToPlace) {
    fs::remove_all(folder_.path() / "payload");
    for (bool tierf : {false, true}) {
        controller_.payload_files = {"stale"};
        EXPECT_EQ(move_payload_dir_for(controller_, true, tierf), 0);
        EXPECT_TRUE(controller_.payload_files.empty());
    }
}

// One place, one file: neither the move nor the copy replaces a file that stands at a place
// of the payload's; the move reports it and moves the rest.
TEST_F(PayloadPlacement, AFileAtAPlaceOfThePayloadsIsNeverReplaced) {
    // Only sub/inner.bin collides. fw.bin is still moved, the earlier file keeps its content, and
    // the payload's own inner.bin stays under payload/, so the result is 1 with no data lost.
    folder_.write("sub/inner.bin", "an older file of the same name");
    EXPECT_EQ(move_payload_dir_for(controller_, true, false), 1);
    EXPECT_EQ(folder_.read("fw.bin"), "image");
    EXPECT_EQ(folder_.read("sub/inner.bin"), "an older file of the same name");
    EXPECT_TRUE(folder_.has("payload/sub/inner.bin")) << "nothing is lost";
}

// A payload folder that cannot be opened fails the placement, and with it the update.
TEST_F(PayloadPlacement, ALinkAtThePayloadsPlaceIsNeitherListedNorPlaced) {
    // The payload folder is swapped for a directory link to "elsewhere". In both modes the result
    // is 1, the stale list is emptied, and the real files stay where the link points.
    fs::rename(folder_.path() / "payload", folder_.path() / "elsewhere");
    fs::create_directory_symlink("elsewhere", folder_.path() / "payload");
    for (bool tierf : {false, true}) {
        controller_.payload_files = {"stale"};
        EXPECT_EQ(move_payload_dir_for(controller_, true, tierf), 1);
        EXPECT_TRUE(controller_.payload_files.empty());
        EXPECT_FALSE(folder_.has("fw.bin"));
        EXPECT_TRUE(folder_.has("elsewhere/fw.bin"));
    }
}

TEST_F(PayloadPlacement, TierFReportsACopyFailure) {
    // A folder standing where fw.bin is copied to makes the copy fail, and the failure comes back
    // as result 1.
    fs::create_directories(folder_.path() / "fw.bin");  // a folder where the file goes
    EXPECT_EQ(move_payload_dir_for(controller_, true, true), 1);
}

// move_payload_dir takes no tierf flag; here it places the payload like the older-server move in
// the test above: the file moves up and the payload folder is gone.
TEST_F(PayloadPlacement, TheBmcFacingFormMovesOnServersOlderThanTierF) {
    // Today's servers answer "older than TierF": the payload is moved.
    EXPECT_EQ(move_payload_dir(controller_, true), 0);
    EXPECT_EQ(folder_.read("fw.bin"), "image");
    EXPECT_FALSE(folder_.has("payload"));
}

// --- validate_pqc_required_metadata ---

SupportedDevice device(bool required, std::vector<SignatureInfo> signatures) {
    // Builds one device whose payload image carries the required flag and the given signature
    // entries, each a pair of sign file and key store paths.
    SupportedDevice d;
    d.payload_image.edit().pqc_validation_required = required;
    d.payload_image.edit().signature_info = std::move(signatures);
    return d;
}

// name labels the instantiated test, and expected is the return value of
// validate_pqc_required_metadata.
struct PqcCase {
    const char* name;
    std::vector<SupportedDevice> devices;
    std::uint8_t expected;
};

class PqcMetadata : public ::testing::TestWithParam<PqcCase> {};

// The folder holds sig/image.sign, keys/store.pem and second.sign, and every path in a signature
// entry is looked up relative to extraction_dir.
TEST_P(PqcMetadata, EveryRequiredDeviceNeedsItsFilesOnDisk) {
    ExtractionFolder folder;
    folder.write("sig/image.sign", "s");
    folder.write("keys/store.pem", "k");
    folder.write("second.sign", "s");
    SelfExtractableController controller;
    controller.extraction_dir = folder.str();
    controller.package_xml.supported_devices = GetParam().devices;
    EXPECT_EQ(validate_pqc_required_metadata(controller), GetParam().expected);
}

// Both paths of this entry exist in the folder built by the test body.
const SignatureInfo kGood{"sig/image.sign", "keys/store.pem"};

// Devices that do not require the check are skipped even with empty or absent paths. For a
// required device, an empty signature list fails, and so does any entry whose sign file or key
// store is empty or not on disk, even when it is the second entry or the third device.
INSTANTIATE_TEST_SUITE_P(
    Cases, PqcMetadata,
    ::testing::Values(PqcCase{"NoDevices", {}, 0},
                      PqcCase{"NothingRequiredGapsIgnored", {device(false, {}), device(false, {{"", "absent"}})}, 0},
                      PqcCase{"Complete", {device(true, {kGood, {"second.sign", "keys/store.pem"}})}, 0},
                      PqcCase{"SignatureInfoMissing", {device(true, {})}, 1},
                      PqcCase{"SignFileEmpty", {device(true, {{"", "keys/store.pem"}})}, 1},
                      PqcCase{"SignFileNotOnDisk", {device(true, {{"absent.sign", "keys/store.pem"}})}, 1},
                      PqcCase{"KeyStoreEmpty", {device(true, {{"sig/image.sign", ""}})}, 1},
                      PqcCase{"KeyStoreNotOnDisk", {device(true, {{"sig/image.sign", "keys/absent.pem"}})}, 1},
                      PqcCase{"SecondSignatureHasTheGap", {device(true, {kGood, {"second.sign", "nope.pem"}})}, 1},
                      PqcCase{
                          "SecondDeviceHasTheGap", {device(true, {kGood}), device(false, {}), device(true, {})}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vk
