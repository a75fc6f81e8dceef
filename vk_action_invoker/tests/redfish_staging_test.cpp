// Staging on the BMC. This executable defines the Redfish library's flat entries itself (a
// link-time seam: the library's own definitions are then not linked in), so each entry answers
// as the test scripts it and records how it was called. The archive and the result document
// are real files in a temporary extraction folder.
#include "redfish_staging.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RedfishLib/redfish_flat.h"
#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_redfish_update_orchestrator/orchestrator.h"
#include "working_folder.h"

namespace {

// Shared state of the fake entries. Each int32_t field is the code its entry returns, and all of
// them default to success. message and message_id are copied into the install buffers. The other
// fields record what the code under test passed in. SetUp and every table row assign a fresh
// ScriptedRedfish, so no script or record leaks from one case into the next.
struct ScriptedRedfish {
    int32_t initialize = 0;
    int32_t create_usbnic = 0;
    int32_t enable = 0;
    int32_t oauth = 0;
    int32_t install = 0;
    int32_t disable = 0;
    int32_t finalize = 0;
    std::string message = "Job completed";
    std::string message_id = "RED001";
    // Names of the entries in call order. Tests compare this list whole, so one extra, missing or
    // reordered call fails the test.
    std::vector<std::string> calls;
    std::string log_path;
    std::string zip_path, address, interface_name;
    int32_t port = 0;
    // Set from the file system while install runs, which shows whether the archive was already
    // built when it was handed over.
    bool zip_existed = false;
};
ScriptedRedfish g_redfish;

// Copies text into a C buffer and truncates it so the terminating NUL always fits. For example, a
// 300-character text into a 256-byte buffer keeps min(300, 255) = 255 characters plus the NUL. A
// capacity of at least 1 is assumed.
void copy_out(const std::string& text, char* buffer, int32_t capacity) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" {
// These four answer fixed values and leave no trace in calls. Only the redfish_ffi_ entries below
// are scripted and recorded.
uint32_t GetBMCUpdatePermissions(void) { return 0; }
uint8_t usbnic_status(void) { return 2; }
int32_t usbnic_enable(void) { return 0xE000; }
int32_t usbnic_disable(void) { return 0xE000; }
int32_t redfish_ffi_initialize(const char* log_file_path) {
    g_redfish.calls.push_back("initialize");
    // A null path is stored as empty instead of being read. Tests expect debug_status.log inside
    // the extraction folder.
    g_redfish.log_path = log_file_path != nullptr ? log_file_path : "";
    return g_redfish.initialize;
}
int32_t redfish_ffi_create_usbnic_interface(void) {
    g_redfish.calls.push_back("create_usbnic_interface");
    return g_redfish.create_usbnic;
}
int32_t redfish_ffi_usbnic_enable(char* address, int32_t address_len, uint32_t* port, char* interface_name,
                                  int32_t interface_name_len) {
    g_redfish.calls.push_back("usbnic_enable");
    if (g_redfish.enable == 0) {
        copy_out("169.254.0.17", address, address_len);
        copy_out("usb0", interface_name, interface_name_len);
        *port = 8443;
    }
    return g_redfish.enable;
}
int32_t redfish_ffi_create_oauth(void) {
    g_redfish.calls.push_back("create_oauth");
    return g_redfish.oauth;
}
// Captures every argument so a test can check that the endpoint reported by usbnic_enable reaches
// the install. The scripted texts are returned through the caller's buffers, cut to their
// capacities by copy_out.
int32_t redfish_ffi_install_package(const char* package_path, const char* bmc_address, int32_t port,
                                    const char* interface_name, char* message, int32_t message_len, char* message_id,
                                    int32_t message_id_len) {
    g_redfish.calls.push_back("install_package");
    g_redfish.zip_path = package_path;
    g_redfish.address = bmc_address;
    g_redfish.port = port;
    g_redfish.interface_name = interface_name;
    g_redfish.zip_existed = std::filesystem::exists(package_path);
    copy_out(g_redfish.message, message, message_len);
    copy_out(g_redfish.message_id, message_id, message_id_len);
    return g_redfish.install;
}
int32_t redfish_ffi_usbnic_disable(void) {
    g_redfish.calls.push_back("usbnic_disable");
    return g_redfish.disable;
}
int32_t redfish_ffi_finalize(void) {
    g_redfish.calls.push_back("finalize");
    return g_redfish.finalize;
}
}

namespace vk {
namespace {

using Calls = std::vector<std::string>;
// The calls a fully staged package is expected to make, in order. Both clean-up entries appear
// here even when they are scripted to fail.
const Calls kWholeSequence = {"initialize",      "create_usbnic_interface", "usbnic_enable", "create_oauth",
                              "install_package", "usbnic_disable",          "finalize"};

// Opening shared by every result document. The update_document tests build their expected bodies
// by appending to it.
constexpr char kDocumentHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TQXExecution lang=\"en\">";
// The exact document expected whenever staging fails, whichever step failed.
constexpr char kFailureDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TQXExecution lang=\"en\"><SPStatus result = \"false\" ><Message "
    "id=\"0\" >The Operation failed</Message></SPStatus></TQXExecution>";

// Expected document for the one matched device, with message as its status text. The display names
// carry <, >, & and ', so the escaped forms here check that staging escapes the inventory texts.
std::string device_document(const std::string& message) {
    return std::string(kDocumentHead) +
           "<Device componentID=\"101\" display=\"Brask &lt;57414&gt; &amp; Co\" enum=\"NIC.Slot.1\"><Application "
           "componentType=\"FRMW\" version=\"22.1.0\" display=\"Brask &apos;FW&apos;\"><SPStatus result = \"true\" "
           "><Message id=\"0\" >" +
           message + "</Message></SPStatus></Application></Device></TQXExecution>";
}

// Builds an inventory device matched by component id, with a DRVR application listed before the
// FRMW one. The expected documents show only the FRMW application, so staging must pick the
// application by the type it was given, not by position.
MatchedDevice matched_device(std::uint64_t component_id, const std::string& display) {
    MatchedDevice matched;
    matched.supported_device.component_id = component_id;
    matched.inventory_device.component_id = component_id;
    matched.inventory_device.display = display;
    matched.inventory_device.enum_ = "NIC.Slot.1";
    InventoryApplication other;
    other.component_type = "DRVR";
    other.version = "9.9";
    other.display = "driver";
    InventoryApplication firmware;
    firmware.component_type = "FRMW";
    firmware.version = "22.1.0";
    firmware.display = "Brask 'FW'";
    matched.inventory_device.applications = {other, firmware};
    return matched;
}

// Mode and bytes of one archive entry as read back.
struct ArchiveEntry {
    mode_t mode;
    std::string content;
};

// Every entry of the ZIP file: name -> mode and content.
std::map<std::string, ArchiveEntry> read_zip(const std::filesystem::path& path) {
    std::map<std::string, ArchiveEntry> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    // A file that cannot be opened yields an empty map, so a missing archive shows up as missing
    // entries. 65536 is the block size libarchive reads with.
    if (archive_read_open_filename(reader, path.c_str(), 65536) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            std::string content;
            char block[4096];
            // The loop reads the entry in 4096-byte blocks until archive_read_data returns 0 at
            // the end of the entry or a negative value on error.
            for (la_ssize_t n; (n = archive_read_data(reader, block, sizeof block)) > 0;) content.append(block, n);
            // Keyed by path name, so std::map sorts the names. The archive test compares against a
            // sorted list because of this.
            entries[archive_entry_pathname(entry)] = {archive_entry_mode(entry), content};
        }
    }
    archive_read_free(reader);
    return entries;
}

// Fixture over a fresh working folder holding a complete package: the description, both signatures
// and a payload tree with a nested folder. Each test removes or alters only what it needs.
class RedfishStagingTest : public test::WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        // Reset before anything else so every test starts with all entries succeeding.
        g_redfish = ScriptedRedfish{};
        // The description's supported device, component 101 of type FRMW, matches the single
        // device in devices_.
        write_package(
            "<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"2.0\"><ComponentType value=\"FRMW\"/>"
            "<SupportedDevices><Device componentID=\"101\"><PayloadConfiguration><Image "
            "PQCValidationRequired=\"true\"/></PayloadConfiguration></Device></SupportedDevices></SoftwareComponent>");
        write("package.xml.sign", "classic signature");
        write("package.xml.mldsa87.sign", "mldsa signature");
        std::filesystem::create_directories(folder_ / "payload" / "fw");
        write("payload/fw/img.bin", "firmware image");
        write("payload/readme.txt", "notes");
        // Sentinel value: a failed staging must leave 77 in place, and a staged package must
        // replace it with kCmdOutcomeRan.
        group_.execution_ret_code = 77;
    }
    // Runs staging for the FRMW component type over the fixture folder. The result file name
    // defaults to update.xml.
    ExecutionResult stage(const std::string& result_file = "update.xml") {
        return execute_redfish_staging(group_, folder_.string(), result_file, devices_, "FRMW");
    }

    ExecutionGroup group_;
    std::vector<MatchedDevice> devices_{matched_device(101, "Brask <57414> & Co")};
};

TEST_F(RedfishStagingTest, BackendSequenceStopsAtTheFirstFailureAndUndoesExactlyWhatCameUp) {
    struct Case {
        const char* name;
        int32_t initialize, create_usbnic, enable, oauth, disable, finalize;
        Calls calls;
        bool staged;
    };
    // Each row scripts one failure, and its expected calls show the unwinding. finalize follows
    // any failure after initialize succeeded. usbnic_disable follows once usbnic_enable was
    // called, even if enable failed. Failures of disable or finalize still leave the package
    // staged.
    const Case cases[] = {
        {"initialize fails", -1, 0, 0, 0, 0, 0, {"initialize"}, false},
        {"no USB NIC object", 0, -4, 0, 0, 0, 0, {"initialize", "create_usbnic_interface", "finalize"}, false},
        // The enable may have failed once the link was on: the library switches off what it
        // switched on itself.
        {"link not enabled",
         0,
         0,
         0xE003,
         0,
         0,
         0,
         {"initialize", "create_usbnic_interface", "usbnic_enable", "usbnic_disable", "finalize"},
         false},
        {"no OAuth object",
         0,
         0,
         0,
         -5,
         0,
         0,
         {"initialize", "create_usbnic_interface", "usbnic_enable", "create_oauth", "usbnic_disable", "finalize"},
         false},
        {"every entry answers", 0, 0, 0, 0, 0, 0, kWholeSequence, true},
        {"clean-up failures are only logged", 0, 0, 0, 0, 0xE000, -1, kWholeSequence, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset the script and the sentinel on every row so earlier rows cannot affect later ones.
        g_redfish = ScriptedRedfish{};
        g_redfish.initialize = c.initialize;
        g_redfish.create_usbnic = c.create_usbnic;
        g_redfish.enable = c.enable;
        g_redfish.oauth = c.oauth;
        g_redfish.disable = c.disable;
        g_redfish.finalize = c.finalize;
        group_.execution_ret_code = 77;
        const ExecutionResult result = stage();
        EXPECT_EQ(g_redfish.calls, c.calls);
        // The log path is passed on every row, including the row where initialize itself fails.
        EXPECT_EQ(g_redfish.log_path, (folder_ / "debug_status.log").string());
        EXPECT_EQ(result.message, c.staged ? "Redfish Staging Return code: 0" : "Redfish Staging Return code: 1");
        EXPECT_EQ(result.result_file, "update.xml");
        EXPECT_EQ(result.code, c.staged ? 0 : 1);
        // 77 is the sentinel set above; it survives any failure untouched.
        EXPECT_EQ(group_.execution_ret_code, c.staged ? kCmdOutcomeRan : 77u);
        EXPECT_EQ(read("update.xml"), c.staged ? device_document("The Operation was successful") : kFailureDocument);
    }
}

TEST_F(RedfishStagingTest, InstallGetsTheArchiveAndTheEndpointThatTheLinkReported) {
    stage();
    EXPECT_TRUE(g_redfish.zip_existed);
    // The archive is temp.exe in the extraction folder, and it already exists when install is
    // called.
    EXPECT_EQ(g_redfish.zip_path, (folder_ / "temp.exe").string());
    EXPECT_EQ(g_redfish.address, "169.254.0.17");
    EXPECT_EQ(g_redfish.port, 8443);
    EXPECT_EQ(g_redfish.interface_name, "usb0");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "temp.exe"));  // removed with the folder at the end of the run
}

TEST_F(RedfishStagingTest, InstallOutcomeDecidesTheDocumentAndWhetherThePackageIsStaged) {
    struct Case {
        int32_t install;
        bool staged;
        std::string document;
    };
    // Install codes 0, 0xE00D and 2 stage the package, and 2 adds the reboot-pending text. Codes
    // 88, 0xE009, 0xE008 and 0xE1F7 fail, and the failure document replaces the device entries.
    const Case cases[] = {
        {0, true, device_document("The Operation was successful")},
        {0xE00D, true, device_document("The Operation was successful")},
        {2, true, device_document("The Operation was successful. Server reboot pending")},
        {88, false, kFailureDocument},  // the "Virtual AC pending" entries are replaced
        {0xE009, false, kFailureDocument},
        {0xE008, false, kFailureDocument},
        {0xE1F7, false, kFailureDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install);
        g_redfish = ScriptedRedfish{};
        g_redfish.install = c.install;
        group_.execution_ret_code = 77;
        const ExecutionResult result = stage();
        // Every install outcome, failed or not, still runs both clean-up entries.
        EXPECT_EQ(g_redfish.calls, kWholeSequence);
        EXPECT_EQ(result.code, c.staged ? 0 : 1);
        EXPECT_EQ(group_.execution_ret_code, c.staged ? kCmdOutcomeRan : 77u);
        EXPECT_EQ(read("update.xml"), c.document);
    }
}

// Every entry must be a regular file with mode 0100644, whatever the source file's mode. Names are
// relative to the folder and use forward slashes.
TEST_F(RedfishStagingTest, ArchiveHoldsTheSignedDescriptionAndEveryPayloadFileAsPlainEntries) {
    stage();
    const auto entries = read_zip(folder_ / "temp.exe");
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) {
        names.push_back(name);
        EXPECT_EQ(entry.mode, 0100644u) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"package.xml", "package.xml.mldsa87.sign", "package.xml.sign",
                                               "payload/fw/img.bin", "payload/readme.txt"}));
    EXPECT_EQ(entries.at("payload/fw/img.bin").content, "firmware image");
    EXPECT_EQ(entries.at("package.xml.sign").content, "classic signature");
}

TEST_F(RedfishStagingTest, LinkBackToAFolderOnThePathIsSkippedNotFollowedForever) {
    // payload/fw/up resolves to payload itself. Following it would revisit the tree without end
    // and add payload/fw/up/readme.txt as a copy of readme.txt.
    std::filesystem::create_directory_symlink("..", folder_ / "payload" / "fw" / "up");
    EXPECT_EQ(stage().code, 0);
    const auto entries = read_zip(folder_ / "temp.exe");
    // Still exactly the five real files, so nothing under the link was added.
    EXPECT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.count("payload/fw/up/readme.txt"), 0u);
}

TEST_F(RedfishStagingTest, MissingPostQuantumSignatureIsNoFailure) {
    // The post-quantum signature is optional. Without it the archive simply lacks that entry.
    std::filesystem::remove(folder_ / "package.xml.mldsa87.sign");
    EXPECT_EQ(stage().code, 0);
    EXPECT_EQ(read_zip(folder_ / "temp.exe").count("package.xml.mldsa87.sign"), 0u);
}

// If the payload folder, the description or the classic signature is missing, staging stops before
// initialize. It writes the failure document and builds no archive.
TEST_F(RedfishStagingTest, MissingInputsReachNoBmcAndLeaveTheFailureDocument) {
    const char* removed[] = {"payload", "package.xml", "package.xml.sign"};
    for (const char* name : removed) {
        SCOPED_TRACE(name);
        // A fresh folder for each input; the fixture removes the last one.
        TearDown();
        SetUp();
        // remove_all removes the payload folder as well as the single files.
        std::filesystem::remove_all(folder_ / name);
        const ExecutionResult result = stage();
        EXPECT_TRUE(g_redfish.calls.empty());
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(read("update.xml"), kFailureDocument);
        EXPECT_FALSE(std::filesystem::exists(folder_ / "temp.exe"));
    }
}

// An empty result file name falls back to Output.xml, both on disk and in the returned result.
TEST_F(RedfishStagingTest, EmptyResultFileNameWritesAndReturnsOutputXml) {
    const ExecutionResult result = stage("");
    EXPECT_EQ(result.result_file, "Output.xml");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(read("Output.xml"), device_document("The Operation was successful"));
}

TEST_F(RedfishStagingTest, DescriptionUnreadableAfterTheInstallIsAFailureWithTheLinkTakenDown) {
    // package.xml is read only after the install; the archive carries whatever bytes it holds.
    write("package.xml", "\xFF\xFE<");
    // The install itself succeeds. Staging still fails because the description cannot be read
    // afterwards, and the full call list shows the link was taken down first.
    const ExecutionResult result = stage();
    EXPECT_EQ(g_redfish.calls, kWholeSequence);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(read("update.xml"), kFailureDocument);
}

// Calls the backend directly. install_package returns an empty optional when it reached the
// library, and an error text when it refused to call it.
TEST_F(RedfishStagingTest, BufferTextsAreCutAtTheirCapacityAndMadeValidUtf8) {
    g_redfish.message = std::string(300, 'm');
    g_redfish.message_id = "ID\xFF";
    InstallOutcome outcome;
    const NativeRedfishBackend backend;
    ASSERT_FALSE(backend.install_package("/x/temp.exe", UsbnicEndpoint{"169.254.0.17", 443, "usb0"}, outcome));
    // Capacity 256 for the message buffer: min(300, 255) keeps 255 characters.
    EXPECT_EQ(outcome.message, std::string(255, 'm'));
    // The invalid byte 0xFF is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(outcome.message_id, "ID\xEF\xBF\xBD");
    // The status comes from the scripted install code 0, whatever the texts hold.
    EXPECT_EQ(outcome.status.tag, RedfishUpdateStatusTag::Success);

    g_redfish.calls.clear();
    // A C string would end at the embedded NUL at index 7, so the address is refused before any
    // entry is called.
    const auto refused =
        backend.install_package("/x/temp.exe", UsbnicEndpoint{std::string("169.254\0.1", 10), 443, "usb0"}, outcome);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "Invalid nic address: NUL byte at position 7");
    EXPECT_TRUE(g_redfish.calls.empty());
}

// A record without PCI ids gets a componentID attribute, and one with PCI ids gets the four PCI
// attributes instead. reboot_required appends RebootRequired after the Device. A failure record
// gives only a false SPStatus, and an empty list gives message id 1.
TEST(RedfishUpdateDocument, EntriesByKindWithEveryTextEscaped) {
    DeviceUpdateRecord by_id;
    by_id.component_id = "101";
    by_id.component_type = "FR\"MW";
    by_id.version = "1<2";
    by_id.display = "A&B";
    by_id.application_display = "it's";
    by_id.enum_ = "e>";
    by_id.message = "ok";
    // Copies by_id, so component_id 101 is still set. The expected output shows that PCI ids take
    // precedence over it.
    DeviceUpdateRecord by_pci = by_id;
    by_pci.pci = DevicePciIds{"14e4", "16d7", "1028", "&1"};
    by_pci.reboot_required = true;
    DeviceUpdateRecord failed = failure_record();
    failed.message = "<bad>";

    struct Case {
        const char* name;
        std::vector<DeviceUpdateRecord> records;
        std::string body;
    };
    const std::string app =
        "<Application componentType=\"FR&quot;MW\" version=\"1&lt;2\" display=\"it&apos;s\"><SPStatus result = "
        "\"true\" "
        "><Message id=\"0\" >ok</Message></SPStatus></Application></Device>";
    const Case cases[] = {
        {"component id", {by_id}, "<Device componentID=\"101\" display=\"A&amp;B\" enum=\"e&gt;\">" + app},
        {"PCI identifiers and reboot",
         {by_pci},
         "<Device vendorID=\"14e4\" deviceID=\"16d7\" subVendorID=\"1028\" subDeviceID=\"&amp;1\" display=\"A&amp;B\" "
         "enum=\"e&gt;\">" +
             app + "<RebootRequired>1</RebootRequired>"},
        {"failed record",
         {failed},
         "<SPStatus result = \"false\" ><Message id=\"0\" >&lt;bad&gt;</Message></SPStatus>"},
        {"no records", {}, "<SPStatus result = \"false\" ><Message id=\"1\" >No devices found</Message></SPStatus>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update_document(c.records), kDocumentHead + c.body + "</TQXExecution>") << c.name;
    }
    // Escaping is not idempotent: the ampersand of an existing entity is escaped again.
    EXPECT_EQ(xml_escape("&lt;'\"<>"), "&amp;lt;&apos;&quot;&lt;&gt;");
}

TEST(RedfishUpdateDocument, OperationMessagesFollowTheStatus) {
    struct Case {
        RedfishUpdateStatusTag tag;
        const char* message;
        std::uint32_t status, error;
    };
    const Case cases[] = {
        {RedfishUpdateStatusTag::Success, "The Operation was successful", 0, 0},
        {RedfishUpdateStatusTag::UpdateJobScheduled, "The Operation was successful", 0, 0},
        {RedfishUpdateStatusTag::UpdateUserIntervention, "The Operation was successful. Virtual AC pending", 2, 0},
        {RedfishUpdateStatusTag::UpdateRebootPending, "The Operation was successful. Server reboot pending", 3, 0},
        {RedfishUpdateStatusTag::UpdateJobFailed, "The Operation failed", 4, 4},
        {RedfishUpdateStatusTag::Other, "The Operation failed", 4, 4},
    };
    for (const Case& c : cases) {
        // Record 1 starts with error 4. Success tags must clear it to 0, and failing tags must set
        // 4 on record 0 as well.
        std::vector<DeviceUpdateRecord> records(2);
        records[1].error = 4;
        set_operation_messages(records, c.tag);
        for (const DeviceUpdateRecord& r : records) {
            EXPECT_EQ(r.message, c.message);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// A record is kept when its component id matches a supported device's id, or when its PCI ids
// match a pci_info entry regardless of letter case. Record 202 matches neither and is dropped.
// When nothing matches, every record is kept.
TEST(RedfishStagingRecords, RecordsOfThePackageAreKeptByIdentifierOrPciIdentifiers) {
    auto record = [](std::string id, std::optional<DevicePciIds> pci) {
        DeviceUpdateRecord r;
        r.component_id = std::move(id);
        r.pci = std::move(pci);
        return r;
    };
    SupportedDevice by_id;
    by_id.component_id = 101;
    SupportedDevice by_pci;
    by_pci.pci_info = {PciInfo{"16D7", "14E4", "0001", "1028"}};  // device, vendor, subdevice, subvendor

    const DevicePciIds lower{"14e4", "16d7", "1028", "0001"};
    std::vector<DeviceUpdateRecord> records = {record("101", std::nullopt), record("202", std::nullopt),
                                               record("", lower)};
    keep_records_of_package(records, {by_id, by_pci});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].component_id, "101");
    EXPECT_EQ(records[1].pci, lower);

    std::vector<DeviceUpdateRecord> strangers = {record("7", std::nullopt), record("8", std::nullopt)};
    keep_records_of_package(strangers, {by_id});
    EXPECT_EQ(strangers.size(), 2u);  // nothing matched: all stay
}

TEST(RedfishStagingTexts, DebugTextsOfStatusesAndErrors) {
    // For Other, debug_text prints the raw code as unsigned: -6 read as uint32_t is 4294967290. An
    // error with a non-empty detail prints it in quotes, with quotes, backslashes and newlines
    // escaped.
    EXPECT_EQ(debug_text(status_from_install_code(0xE00D)), "UpdateJobScheduled");
    EXPECT_EQ(debug_text(status_from_install_code(88)), "UpdateUserIntervention");
    EXPECT_EQ(debug_text(status_from_install_code(-6)), "Other(4294967290)");
    EXPECT_EQ(debug_text(OrchestratorError{OrchestratorErrorKind::MissingPayload, ""}), "MissingPayload");
    EXPECT_EQ(debug_text(OrchestratorError{OrchestratorErrorKind::RedfishBackendFailed, "rc=\"1\"\\\n"}),
              "RedfishBackendFailed(\"rc=\\\"1\\\"\\\\\\n\")");
}

}  // namespace
}  // namespace vk
