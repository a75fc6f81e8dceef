// Inventory, execution-result and smbios_inv.xml documents.
#include <gtest/gtest.h>

#include <cerrno>

#include "test_files.h"
#include "vk_context_evaluator/inventory.h"
#include "vk_context_evaluator/smbios_inventory.h"
#include "vk_context_evaluator/update.h"

namespace vk {
namespace {

// Same pattern as `read_ok`: a failure becomes a non-fatal expectation, and an empty record is
// returned.
InventoryXml inventory_ok(std::string_view xml) {
    auto result = read_inventory_xml_text(xml);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
    return result ? result.value() : InventoryXml{};
}

// Takes raw bytes, so the reader itself picks UTF-8 or UTF-16 from the bytes, with or without a
// byte-order mark.
UpdateXml update_ok(std::string_view bytes) {
    auto result = read_update_xml_bytes(bytes);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
    return result ? result.value() : UpdateXml{};
}

// The document mixes lowercase, prefixed and empty hex ids, a bus that is not decimal, signed
// device and function values, two spellings of `impactsTPMmeasurements`, and one status message
// with CDATA text and id 70000.
const char kInventory[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<TQXInventory lang="en" schemaVersion="1.0" timeStamp="2024-05-14T09:12:33" inventoryCollectorName="nic">
  <OperatingSystem osVendor="Ironwing" osArch="x64" osMajorVersion="9"/>
  <System systemID="0A6B" serviceTag="ABC1234" name="R760"/>
  <Device componentID="106861" vendorID="14e4" deviceID="0x16d7" subDeviceID="4120" subVendorID="" bus="0x3b"
          device="-1" function="+2" componentInstance="1" FQDD="NIC.Integrated.1-1-1" enum="e1" display="Brask 57414">
    <Display lang="en"><![CDATA[Brask 57414]]></Display>
    <Application componentType="FRMW" version="L013" display="Firmware" impactsTPMmeasurements="true"/>
    <Application componentType="FRMW" version="22.5.6" impactsTPMmeasurements="True"/>
  </Device>
  <SPStatus result="false"><Message id="5">inventory incomplete</Message><Message id="70000"><![CDATA[x]]></Message></SPStatus>
</TQXInventory>)";

TEST(Inventory, ReadsDevicesApplicationsSystemAndStatus) {
    InventoryXml inv = inventory_ok(kInventory);
    EXPECT_EQ(inv.lang, "en");
    EXPECT_EQ(inv.inventory_collector_name, "nic");
    ASSERT_EQ(inv.operating_systems.size(), 1u);
    EXPECT_EQ(inv.operating_systems[0].os_vendor, "Ironwing");
    // `osMajorVersion` fills `major_version`.
    EXPECT_EQ(inv.operating_systems[0].major_version, "9");  // from osMajorVersion
    EXPECT_EQ(inv.system.system_id, "0A6B");
    EXPECT_EQ(inv.system.service_tag, "ABC1234");
    ASSERT_EQ(inv.devices.size(), 1u);
    const InventoryDevice& d = inv.devices[0];
    EXPECT_EQ(d.component_id, 106861u);
    // Hex ids come out as 0x plus uppercase digits, whether or not the input had a prefix.
    EXPECT_EQ(d.vendor_id, "0x14E4");
    EXPECT_EQ(d.device_id, "0x16D7");
    EXPECT_EQ(d.subvendor_id, "0x0000");  // empty value is normalised too
    // "0x3b" is not a decimal number, so `bus` stays 0. `device` keeps its sign, and "+2" reads as
    // 2.
    EXPECT_EQ(d.bus, 0);                  // not decimal
    EXPECT_EQ(d.device, -1);
    EXPECT_EQ(d.function, 2);
    EXPECT_EQ(d.fqdd, "NIC.Integrated.1-1-1");
    EXPECT_EQ(d.enum_, "e1");
    // The CDATA inside this `Display` is not kept: the entry reads with an empty text.
    EXPECT_EQ(d.displays, (std::vector<Display>{{"en", ""}}));
    ASSERT_EQ(d.applications.size(), 2u);
    EXPECT_EQ(d.applications[0].version, "L013");
    EXPECT_TRUE(d.applications[0].impacts_tpm_measurements);
    // Only lowercase "true" sets `impacts_tpm_measurements`; "True" reads as false.
    EXPECT_FALSE(d.applications[1].impacts_tpm_measurements);
    EXPECT_FALSE(inv.status.result);
    // The second message, with CDATA text and id 70000, reads as empty text with id 0.
    EXPECT_EQ(inv.status.messages, (std::vector<StatusMessage>{{"inventory incomplete", 5}, {"", 0}}));
}

TEST(Inventory, StatusDefaultsAndRootRules) {
    // A parsed document with no `SPStatus` reports result true, while `default_value()` holds
    // false. The two differ, so tests must not use the default in place of an empty document.
    EXPECT_TRUE(inventory_ok("<TQXInventory/>").status.result);
    EXPECT_FALSE(InventoryXml::default_value().status.result);
    // With a different root, a nested `TQXInventory` is not read.
    InventoryXml other = inventory_ok("<SoftwareComponent><TQXInventory><Device/></TQXInventory></SoftwareComponent>");
    EXPECT_TRUE(other.devices.empty());
    // When both attributes are present, `major_version` takes the `osMajorVersion` value.
    EXPECT_EQ(inventory_ok("<TQXInventory><OperatingSystem majorVersion=\"8\" osMajorVersion=\"9\"/></TQXInventory>")
                  .operating_systems.at(0)
                  .major_version,
              "9");
}

TEST(Inventory, CutShortOrUnreadableIsAFailure) {
    std::string text = kInventory;
    // Half the text ends inside the document, which is Malformed.
    auto cut = read_inventory_xml_text(text.substr(0, text.size() / 2));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind, ReadErrorKind::Malformed);

    test::TempFolder folder;
    auto missing = read_inventory_xml_file(folder.path() + "/inv.xml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_error, ENOENT);
    // 0xE9 followed by '"' is not valid UTF-8, so the file is Undecodable.
    auto latin1 = read_inventory_xml_file(folder.write("latin1.xml", "<TQXInventory lang=\"\xE9\"/>"));
    ASSERT_FALSE(latin1.has_value());
    EXPECT_EQ(latin1.error().kind, ReadErrorKind::Undecodable);
    auto good = read_inventory_xml_file(folder.write("inv.xml", kInventory));
    ASSERT_TRUE(good.has_value());
    // Reading the file gives the same record as reading its text directly.
    EXPECT_EQ(good.value(), inventory_ok(kInventory));
}

// The document the execution module writes when a plug-in leaves none.
const char kFallbackResult[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXExecution lang=\"en\">\n"
    "<SPStatus result = \"true\">\n<Message id=\"0\">\"Update failed: no result</Message>\n</SPStatus>\n"
    "</TQXExecution>\n";

// `result = "true"`, with spaces around '=', still reads as true. The stray leading quote in the
// message text is kept as written.
TEST(UpdateResult, FallbackDocumentReadsInBothEncodings) {
    UpdateXml utf8 = update_ok(kFallbackResult);
    EXPECT_TRUE(utf8.status.result);
    EXPECT_EQ(utf8.status.messages, (std::vector<StatusMessage>{{"\"Update failed: no result", 0}}));
    EXPECT_TRUE(utf8.devices.empty());
    EXPECT_FALSE(utf8.reboot_required);
    std::string body = kFallbackResult;
    // The declared encoding is changed so that the UTF-16 copies do not declare UTF-8.
    body.replace(body.find("UTF-8"), 5, "UTF-16");
    EXPECT_EQ(update_ok(test::to_utf16(body, false)), utf8);
    EXPECT_EQ(update_ok(test::to_utf16(body, true)), utf8);
    // Without a mark, the UTF-16 bytes are taken as little-endian.
    EXPECT_EQ(update_ok(test::to_utf16(body, false).substr(2)), utf8);  // no byte-order mark
}

TEST(UpdateResult, DevicesApplicationsAndRebootFlag) {
    // `vendorID` is kept as written, not normalised. `componentID` "106861" reads as 0 while "-12"
    // on the second device is kept. The unknown `other` attribute is ignored.
    UpdateXml r = update_ok(
        "<TQXExecution><Device vendorID=\"0x10de\" componentID=\"106861\" enum=\"e\" other=\"x\">"
        "<Application componentType=\"FRMW\" version=\"1.0\" display=\"A\"><SPStatus result=\"true\">"
        "<Message id=\"-3\">first</Message></SPStatus><Package version=\"2.0\"/></Application>"
        "<Application version=\"1.1\"><SPStatus><Message id=\"4\"><![CDATA[cdata]]></Message></SPStatus></Application>"
        "</Device><Device componentID=\"-12\"/><RebootRequired>1</RebootRequired></TQXExecution>");
    ASSERT_EQ(r.devices.size(), 2u);
    const UpdateDevice& d = r.devices[0];
    EXPECT_EQ(d.vendor_id, "0x10de");
    EXPECT_EQ(d.component_id, 0);
    EXPECT_EQ(r.devices[1].component_id, -12);
    // Both `Application` elements fill one `application`: later attributes overwrite earlier ones,
    // and fields the second leaves out keep the first one's values.
    EXPECT_EQ(d.application.version, "1.1");
    EXPECT_EQ(d.application.component_type, "FRMW");
    EXPECT_EQ(d.application.package_version, "2.0");
    EXPECT_TRUE(d.application.status.result);
    // Messages from both applications' statuses are appended in order. The second `SPStatus` has
    // no `result` attribute, so the first one's true stands.
    EXPECT_EQ(d.application.status.messages, (std::vector<StatusMessage>{{"first", -3}, {"", 4}}));
    EXPECT_TRUE(r.reboot_required);

    struct Case {
        const char* text;
        bool expected;
    };
    // Only the exact text "1" sets the flag; a leading space, "true" and "0" do not.
    for (const Case& c : {Case{"1", true}, Case{" 1", false}, Case{"true", false}, Case{"0", false}}) {
        EXPECT_EQ(update_ok("<TQXExecution><RebootRequired>" + std::string(c.text) + "</RebootRequired></TQXExecution>")
                      .reboot_required,
                  c.expected)
            << c.text;
    }
    // Any other root reads as a default-constructed record, not as an error.
    EXPECT_EQ(update_ok("<SoftwareComponent><TQXExecution lang=\"en\"/></SoftwareComponent>"), UpdateXml{});
}

TEST(UpdateResult, MalformedOrMissingIsAFailure) {
    // A malformed document also prints one line starting with "Error: " to stdout. That output is
    // captured here to check its form.
    testing::internal::CaptureStdout();
    // 120 bytes cut the document before its closing elements.
    auto cut = read_update_xml_bytes(std::string_view(kFallbackResult, 120));
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind, ReadErrorKind::Malformed);
    EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
    EXPECT_EQ(printed.back(), '\n');

    testing::internal::CaptureStdout();
    auto utf16_cut = read_update_xml_bytes(test::to_utf16(std::string(kFallbackResult).substr(0, 120), false));
    // The printed line is captured only to keep the test output quiet.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(utf16_cut.has_value());

    test::TempFolder folder;
    auto missing = read_update_xml_file(folder.path() + "/update.xml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ReadErrorKind::Io);
    // A big-endian UTF-16 file reads, just as raw bytes do.
    auto file = read_update_xml_file(folder.write("update.xml", test::to_utf16(kFallbackResult, true)));
    EXPECT_TRUE(file.has_value());
}

TEST(SmbiosInventory, ReadsTheRootAttributes) {
    test::TempFolder folder;
    auto all = read_smbios_inventory_xml_file(folder.write(
        "smbios_inv.xml",
        "<?xml version=\"1.0\"?><SMBIOSInventory BiosVersion=\"2.19.1\" SystemId=\"0A6B\" ServiceTag=\"ABC1234\" "
        "ProductName=\"R760\" OEMName=\"Orvane\" VendorName=\"Orvane Inc.\" Extra=\"x\"/>"));
    ASSERT_TRUE(all.has_value());
    // Only attributes of the root element are read, and the unknown `Extra` is ignored. The
    // aggregate order matches the debug form: bios_version, system_id, service_tag, product_name,
    // oem_name, vendor_name.
    EXPECT_EQ(all.value(), (SMBIOSInformation{"2.19.1", "0A6B", "ABC1234", "R760", "Orvane", "Orvane Inc."}));
    EXPECT_EQ(debug_string(all.value()),
              "SMBIOSInformation { bios_version: \"2.19.1\", system_id: \"0A6B\", service_tag: \"ABC1234\", "
              "product_name: \"R760\", oem_name: \"Orvane\", vendor_name: \"Orvane Inc.\" }");

    // The `BiosVersion` attribute of a nested element does not fill the root's field.
    auto one = read_smbios_inventory_xml_text(
        "<SMBIOSInventory SystemId=\"0A6B\"><Nested BiosVersion=\"9\"/></SMBIOSInventory>");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one.value(), (SMBIOSInformation{"", "0A6B", "", "", "", ""}));
    // With a different root, even a nested `SMBIOSInventory` is ignored and every field stays
    // empty.
    auto other = read_smbios_inventory_xml_text("<Other SystemId=\"1\"><SMBIOSInventory SystemId=\"2\"/></Other>");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other.value(), SMBIOSInformation{});

    auto missing = read_smbios_inventory_xml_file(folder.path() + "/none.xml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_error, ENOENT);
    // A start tag that is never closed is Malformed.
    auto broken = read_smbios_inventory_xml_text("<SMBIOSInventory SystemId=\"1\"");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, ReadErrorKind::Malformed);
}

}  // namespace
}  // namespace vk
