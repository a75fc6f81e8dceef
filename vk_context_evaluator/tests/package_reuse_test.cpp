// A package description is parsed once per run: later reads of the same bytes give the first
// read's record (its device list shared, not copied) with the log lines of a new read, and
// anything that could make a new read differ makes it parse again. Device parts equal to the
// previous device's are held once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_files.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Devices whose image, rollback and PnP parts repeat, then change with the third device.
std::string three_devices(std::string_view root_attributes = "") {
    std::string xml = "<SoftwareComponent size=\"3\"" + std::string(root_attributes) +
                      "><ComponentType value=\"FRMW\"/><SupportedDevices>";
    const char* images[] = {"a.sign", "a.sign", "b.sign"};
    for (int i = 0; i < 3; ++i) {
        xml += "<Device componentID=\"" + std::to_string(100 + i) +
               "\"><PnPInfo PNPID=\"PNP0A08\"/><RollbackInformation rollbackIdentifier=\"R" +
               std::string(i < 2 ? "1" : "2") +
               "\"/><PayloadConfiguration><Image type=\"FRMW\" filename=\"*.fwh\"><SignatureInfo signFile=\"" +
               images[i] + "\" PubKeyStoreFile=\"k.pem\"/></Image></PayloadConfiguration>" +
               "<Dependency componentType=\"BIOS\" version=\"" + std::string(i < 2 ? "2.1" : "2.2") +
               "\"><Display lang=\"en\"><![CDATA[BIOS]]></Display></Dependency></Device>";
    }
    return xml + "</SupportedDevices></SoftwareComponent>";
}

struct Read {
    ReadResult<PackageXml> package;
    std::uint64_t logged;  // log_message calls the read made
};

Read read_file(const std::string& path) {
    const std::uint64_t before = log_message_count();
    ReadResult<PackageXml> package = read_package_xml_file(path);
    return {std::move(package), log_message_count() - before};
}

class PackageReuse : public ::testing::Test {
protected:
    void SetUp() override {
        // The brand step logs more on its first call in a process: taken once before counting.
        (void)read_package_xml_text(std::string_view("<SoftwareComponent/>"));
        forget_remembered_package_xml();
    }
    void TearDown() override { forget_remembered_package_xml(); }
    test::TempFolder folder_;
};

TEST(SharedValue, CopiesShareUntilOneIsEdited) {
    SharedList<int> list{1, 2};
    SharedList<int> copy = list;
    EXPECT_TRUE(copy.shares_with(list));
    copy.push_back(3);
    EXPECT_FALSE(copy.shares_with(list));
    EXPECT_EQ(list.items(), (std::vector<int>{1, 2}));
    EXPECT_EQ(copy.items(), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(copy, list);

    Shared<PnpInfo> empty;
    EXPECT_EQ(empty, PnpInfo{});
    Shared<PnpInfo> pnp(PnpInfo{"PNP0A08", "", ""});
    Shared<PnpInfo> other = pnp;
    other.edit().acpi_id = "ACPI0007";
    EXPECT_EQ(pnp->acpi_id, "");
    EXPECT_EQ(other->acpi_id, "ACPI0007");
    EXPECT_EQ(Shared<PnpInfo>(PnpInfo{"PNP0A08", "", ""}), pnp);  // equal values, separate holders
}

TEST(PackageDevices, PartsEqualToThePreviousDevicesAreHeldOnce) {
    ReadResult<PackageXml> read = read_package_xml_text(three_devices());
    ASSERT_TRUE(read.has_value());
    const SharedList<SupportedDevice>& devices = read.value().supported_devices;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_TRUE(devices[1].payload_image.shares_with(devices[0].payload_image));
    EXPECT_TRUE(devices[1].rollback_information.shares_with(devices[0].rollback_information));
    EXPECT_FALSE(devices[2].payload_image.shares_with(devices[1].payload_image));
    EXPECT_FALSE(devices[2].rollback_information.shares_with(devices[1].rollback_information));
    EXPECT_TRUE(devices[2].pnp_info.shares_with(devices[0].pnp_info));
    EXPECT_TRUE(devices[1].dependencies.shares_with(devices[0].dependencies));
    EXPECT_FALSE(devices[2].dependencies.shares_with(devices[1].dependencies));
    EXPECT_TRUE(devices[2].soft_dependencies.empty());
    EXPECT_EQ(devices[1].dependencies.at(0).displays.at(0).cdata, "BIOS");
    EXPECT_EQ(devices[2].dependencies.at(0).version, "2.2");
    EXPECT_EQ(devices[1].payload_image->signature_info.at(0).sign_file, "a.sign");
    EXPECT_EQ(devices[2].payload_image->signature_info.at(0).sign_file, "b.sign");
    EXPECT_EQ(devices[2].rollback_information->rollback_identifier, "R2");
    EXPECT_EQ(devices[2].component_id, 102u);
}

TEST_F(PackageReuse, SameBytesGiveTheFirstRecordWithTheSameLogLines) {
    const std::string bytes = test::to_utf16(three_devices(), false);
    Read first = read_file(folder_.write("first.xml", bytes));
    Read second = read_file(folder_.write("second.xml", bytes));
    ASSERT_TRUE(first.package.has_value());
    ASSERT_TRUE(second.package.has_value());
    EXPECT_TRUE(second.package.value().supported_devices.shares_with(first.package.value().supported_devices));
    EXPECT_EQ(second.package.value(), first.package.value());
    EXPECT_EQ(second.logged, first.logged);

    // Other bytes (here the other byte order of the same text) are parsed anew.
    Read big_endian = read_file(folder_.write("be.xml", test::to_utf16(three_devices(), true)));
    ASSERT_TRUE(big_endian.package.has_value());
    EXPECT_FALSE(big_endian.package.value().supported_devices.shares_with(first.package.value().supported_devices));
    EXPECT_EQ(big_endian.package.value(), first.package.value());
}

TEST_F(PackageReuse, WhatMakesANewReadParseAgain) {
    const std::string bytes = test::to_utf16(three_devices(), false);
    Read first = read_file(folder_.write("package.xml", bytes));
    ASSERT_TRUE(first.package.has_value());

    // The file changed: its new content is read.
    const std::string changed = test::to_utf16(three_devices(" releaseID=\"NEW\""), false);
    Read after_change = read_file(folder_.write("package.xml", changed));
    ASSERT_TRUE(after_change.package.has_value());
    EXPECT_EQ(after_change.package.value().release_id, "NEW");

    // Forgotten: the same bytes are parsed again.
    forget_remembered_package_xml();
    Read after_forget = read_file(folder_.write("package.xml", changed));
    ASSERT_TRUE(after_forget.package.has_value());
    EXPECT_FALSE(
        after_forget.package.value().supported_devices.shares_with(after_change.package.value().supported_devices));
}

TEST_F(PackageReuse, AReadThatLoggedWhileParsingIsNotGivenAgain) {
    // "maybe" is not a flag: the parse logs it, so every read must log it again.
    const std::string bytes = test::to_utf16(three_devices(" rebootRequired=\"maybe\""), false);
    Read first = read_file(folder_.write("first.xml", bytes));
    Read second = read_file(folder_.write("second.xml", bytes));
    ASSERT_TRUE(first.package.has_value());
    ASSERT_TRUE(second.package.has_value());
    EXPECT_FALSE(second.package.value().supported_devices.shares_with(first.package.value().supported_devices));
    EXPECT_EQ(second.logged, first.logged);
    EXPECT_EQ(second.package.value(), first.package.value());
}

// Puts a brand record in place of the BMC's for one test, and the record found before back.
class BrandRecord {
public:
    explicit BrandRecord(const SEBrandInfo& info) {
        PmStaticGuard guard = lock_pm_static_struct();
        saved_ = guard.info();
        guard.record() = info;
    }
    ~BrandRecord() { lock_pm_static_struct().record() = saved_; }
    BrandRecord(const BrandRecord&) = delete;
    BrandRecord& operator=(const BrandRecord&) = delete;

private:
    SEBrandInfo saved_;
};

SEBrandInfo debrand(const std::string& manufacturer) {
    SEBrandInfo info;
    info.is_initialized = true;
    info.branding_type = SEBrandingType::SEBTDebrand;
    info.manufacturer_name = manufacturer;
    return info;
}

TEST_F(PackageReuse, TheBrandInForceDecidesWhetherTheSameBytesAreGivenAgain) {
    struct Case {
        const char* name;
        SEBrandInfo brand;
        const char* release_id;  // of the second read
        bool given_again;        // the second read gives the first read's record
    };
    const Case cases[] = {
        {"brand_that_substitutes_nothing", debrand("Orvane"), "Orvane-7", true},
        {"brand_that_changes_the_text", debrand("Contoso"), "Contoso-7", false},
    };
    const std::string bytes = test::to_utf16(three_devices(" releaseID=\"Orvane-7\""), false);
    for (const Case& c : cases) {
        // Two file reads, the brand put in place between them.
        forget_remembered_package_xml();
        Read first = read_file(folder_.write("first.xml", bytes));
        ASSERT_TRUE(first.package.has_value()) << c.name;
        ASSERT_EQ(first.package.value().release_id, "Orvane-7") << c.name;
        {
            BrandRecord brand(c.brand);
            Read second = read_file(folder_.write("second.xml", bytes));
            ASSERT_TRUE(second.package.has_value()) << c.name;
            EXPECT_EQ(second.package.value().release_id, c.release_id) << c.name;
            EXPECT_EQ(second.package.value().supported_devices.shares_with(first.package.value().supported_devices),
                      c.given_again)
                << c.name;
        }

        // Two archive-entry reads (the text kept between them), then the extracted file.
        forget_remembered_package_xml();
        PackageEntryRead entry = read_package_xml_entry(bytes);
        ASSERT_TRUE(entry.package.has_value()) << c.name;
        BrandRecord brand(c.brand);
        PackageEntryRead entry_again = read_package_xml_entry(bytes);
        ASSERT_TRUE(entry_again.package.has_value()) << c.name;
        EXPECT_EQ(entry_again.text, entry.text) << c.name << ": the one decoded text";
        EXPECT_EQ(entry_again.package.value().release_id, c.release_id) << c.name;
        EXPECT_EQ(entry_again.package.value().supported_devices.shares_with(entry.package.value().supported_devices),
                  c.given_again)
            << c.name;
        Read file = read_file(folder_.write("package.xml", bytes));
        ASSERT_TRUE(file.package.has_value()) << c.name;
        EXPECT_EQ(file.package.value().release_id, c.release_id) << c.name;
        EXPECT_TRUE(file.package.value().supported_devices.shares_with(entry_again.package.value().supported_devices))
            << c.name << ": remembered under the brand in force";
    }
}

TEST_F(PackageReuse, ArchiveEntryAndExtractedFileShareTextAndRecord) {
    const std::string bytes = test::to_utf16(three_devices(), true);
    PackageEntryRead entry = read_package_xml_entry(bytes);
    ASSERT_TRUE(entry.package.has_value());
    ASSERT_NE(entry.text, nullptr);
    EXPECT_EQ(entry.text->rfind("<SoftwareComponent size=\"3\">", 0), 0u);

    PackageEntryRead again = read_package_xml_entry(bytes);
    EXPECT_EQ(again.text, entry.text);  // the one text, not a second copy
    ASSERT_TRUE(again.package.has_value());
    EXPECT_TRUE(again.package.value().supported_devices.shares_with(entry.package.value().supported_devices));

    Read file = read_file(folder_.write("package.xml", bytes));
    ASSERT_TRUE(file.package.has_value());
    EXPECT_TRUE(file.package.value().supported_devices.shares_with(entry.package.value().supported_devices));
}

TEST_F(PackageReuse, EntryTheFileReaderWouldRefuseIsNotGivenToIt) {
    // An unpaired surrogate inside an attribute value: the archive path decodes it leniently
    // and parses, the file reader refuses the bytes as it always did.
    std::string bytes = test::to_utf16(three_devices(" releaseID=\"X\""), false);
    const std::size_t value = bytes.find(std::string("X\0", 2));
    ASSERT_NE(value, std::string::npos);
    bytes.replace(value, 2, std::string("\x00\xD8", 2));
    PackageEntryRead entry = read_package_xml_entry(bytes);
    ASSERT_TRUE(entry.package.has_value());

    Read file = read_file(folder_.write("package.xml", bytes));
    ASSERT_FALSE(file.package.has_value());
    EXPECT_EQ(file.package.error().kind, ReadErrorKind::Undecodable);
}

TEST_F(PackageReuse, ArchiveEntryWithoutTheTextStillKeptIsDecodedAgain) {
    const std::string bytes = test::to_utf16(three_devices(), false);
    ASSERT_TRUE(read_file(folder_.write("package.xml", bytes)).package.has_value());
    // The file reader keeps no text; the entry read decodes its own.
    PackageEntryRead entry = read_package_xml_entry(bytes);
    ASSERT_NE(entry.text, nullptr);
    EXPECT_EQ(entry.text->rfind("<SoftwareComponent size=\"3\">", 0), 0u);
    ASSERT_TRUE(entry.package.has_value());
    EXPECT_EQ(entry.package.value().supported_devices.size(), 3u);
}

}  // namespace
}  // namespace vk
