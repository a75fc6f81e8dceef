/*
 * Checks the package description reader at three levels: whole UTF-16 files, raw UTF-16 bytes, and
 * already-decoded text. The two committed fixture files must read to one identical record, and
 * that record is checked field by field. Failures are sorted into Io, Undecodable and Malformed
 * kinds. The text-level tests pin down the lenient rules: values that fail to parse keep their
 * defaults, the last single-valued element wins and lists append. `read_ok`, `root` and `device`
 * build small documents so each rule can be shown with a few lines of XML.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "test_files.h"
#include "vk_context_evaluator/context_evaluator.h"

namespace vk {
namespace {

// Folder under the fixture root, joined by plain string concatenation, so it must keep its
// trailing slash.
const std::string kPackageDir = "package_xml/";

// A failed read is reported as a non-fatal expectation that shows the error's description, and a
// default-constructed record is returned so the calling test still runs. The description is only
// touched when the read failed.
PackageXml read_ok(std::string_view xml) {
    ReadResult<PackageXml> result = read_package_xml_text(xml);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
    return result ? result.value() : PackageXml{};
}

// `attributes` is pasted straight after the element name, so it must start with a space: `root("",
// " size=\"12\"")` gives `<SoftwareComponent size="12"></SoftwareComponent>`.
std::string root(std::string_view inner, std::string_view attributes = "") {
    return "<SoftwareComponent" + std::string(attributes) + ">" + std::string(inner) + "</SoftwareComponent>";
}

// Wraps `inner` in exactly one `Device` under `SupportedDevices`; only the `Device` element can
// take attributes here, never the root.
std::string device(std::string_view inner, std::string_view attributes = "") {
    return root("<SupportedDevices><Device" + std::string(attributes) + ">" + std::string(inner) +
                "</Device></SupportedDevices>");
}

// The two records are compared whole first, so every field check that follows holds for both byte
// orders.
TEST(PackageXmlFixture, LittleAndBigEndianFilesReadToTheSameFullRecord) {
    auto le = read_package_xml_file(test::fixture_path(kPackageDir + "package.utf16le.xml"));
    auto be = read_package_xml_file(test::fixture_path(kPackageDir + "package.utf16be.xml"));
    ASSERT_TRUE(le.has_value()) << le.error().description;
    ASSERT_TRUE(be.has_value()) << be.error().description;
    EXPECT_EQ(le.value(), be.value());
    const PackageXml& p = le.value();

    EXPECT_TRUE(p.is_populated);
    EXPECT_EQ(p.name, "Brask Network Adapter Firmware, 22.5.7, A00");
    EXPECT_EQ(p.description, "This package contains firmware for Orvane network adapters & LOMs.");
    EXPECT_EQ(p.component_type, "FRMW");
    EXPECT_EQ(p.lu_category, "Network");
    EXPECT_EQ(p.category, "NI");
    EXPECT_EQ(p.vendor_version, "22.5.7");
    EXPECT_EQ(p.orvane_version, "22.5.7");
    EXPECT_EQ(p.release_id, "R7X2K");
    EXPECT_EQ(p.sign_file, "package.xml.sign");
    EXPECT_EQ(p.hash_algorithm, "SHA256");
    EXPECT_EQ(p.size, 34881536u);
    EXPECT_TRUE(p.supports_selective_update);
    EXPECT_FALSE(p.reboot_required);
    EXPECT_TRUE(p.has_activation_rules);
    EXPECT_EQ(p.supported_systems_display, std::optional<bool>(true));

    ASSERT_EQ(p.supported_devices.size(), 3u);
    const SupportedDevice& d0 = p.supported_devices[0];
    EXPECT_EQ(d0.component_id, 106861u);
    EXPECT_EQ(d0.embedded, std::optional<bool>(true));
    ASSERT_EQ(d0.pci_info.size(), 2u);
    // The third field holds subDeviceID, as the PciInfo test below shows for a lone subDeviceID.
    EXPECT_EQ(d0.pci_info[0], (PciInfo{"0x16D7", "0x14E4", "0x4120", "0x1028"}));
    EXPECT_EQ(d0.pci_info[1], (PciInfo{"0x16D7", "0x14E4", "0xA61", "0x1028"}));
    EXPECT_TRUE(d0.has_pci_info);
    EXPECT_EQ(d0.applicability, (std::vector<Applicability>{{"21.0.0", "22.5.6"}}));
    // Rollback and image parts are reached through `->`, unlike the plain value fields.
    EXPECT_EQ(d0.rollback_information->rollback_timeout, 180u);
    EXPECT_EQ(d0.rollback_information->field_service, "true");
    EXPECT_TRUE(d0.payload_image->pqc_validation_required);
    EXPECT_EQ(d0.payload_image->filename, "*.fwh");
    ASSERT_EQ(d0.payload_image->signature_info.size(), 2u);
    EXPECT_EQ(d0.payload_image->signature_info[1],
              (SignatureInfo{"BRASK_57414.fwh.mldsa87.sign", "orvane_fw_mldsa87_keys.pem"}));

    ASSERT_EQ(d0.dependencies.size(), 1u);
    const Dependency& hard = d0.dependencies[0];
    EXPECT_EQ(hard.version, "2.19.1");
    EXPECT_EQ(hard.component_id, 159u);
    EXPECT_EQ(hard.displays, (std::vector<Display>{{"en", "BIOS 2.19.1 or later"}}));
    EXPECT_EQ(hard.pci_info, (std::vector<PciInfo>{{"", "0x8086", "", ""}}));
    EXPECT_TRUE(hard.has_pci_info);

    ASSERT_EQ(d0.soft_dependencies.size(), 1u);
    const Dependency& soft = d0.soft_dependencies[0];
    // A soft dependency fills `dep_pci_info`, not the `pci_info` used by the hard dependency
    // above.
    EXPECT_EQ(soft.dep_pci_info, (std::vector<PciInfo>{{"0x16D7", "0x14E4", "", ""}}));
    ASSERT_EQ(soft.dep_operating_systems.size(), 1u);
    EXPECT_EQ(soft.dep_operating_systems[0].displays[0].cdata, "Ironwing Enterprise Linux 9.2");
    EXPECT_EQ(soft.dep_brand.key, "3");
    ASSERT_EQ(soft.dep_brand.models.size(), 2u);
    EXPECT_EQ(soft.dep_brand.models[1].system_id, "0A6C");
    EXPECT_EQ(soft.dep_brand.models[1].displays[0].cdata, "R660");

    EXPECT_TRUE(p.supported_devices[1].dependencies[0].reboot_to_continue);
    EXPECT_FALSE(p.supported_devices[1].payload_image->pqc_validation_required);
    const SupportedDevice& d2 = p.supported_devices[2];
    EXPECT_EQ(d2.pci_info, (std::vector<PciInfo>{{"0x165F", "0x14E4", "", ""}}));
    EXPECT_EQ(d2.pnp_info, (PnpInfo{"PNP0A08", "ACPI0007", "BR5720"}));
    EXPECT_EQ(d2.embedded, std::optional<bool>(false));

    ASSERT_EQ(p.supported_systems.size(), 1u);
    EXPECT_EQ(p.supported_systems[0].models.size(), 2u);
    EXPECT_EQ(p.supported_systems[0].models[0].displays[0].cdata, "R760");
    ASSERT_EQ(p.supported_operating_systems.size(), 2u);
    EXPECT_EQ(p.supported_operating_systems[1].sp_major_version, "5");
    EXPECT_EQ(p.supported_operating_systems[0].displays[0].cdata, "Ironwing Enterprise Linux 9");
    ASSERT_EQ(p.unsupported_operating_systems.size(), 1u);
    EXPECT_EQ(p.unsupported_operating_systems[0].os_code, "W64");
    EXPECT_EQ(p.install_instruction.file_name, "install.txt");
    EXPECT_EQ(p.important_info.url, "https://support.example.invalid/R7X2K");
    EXPECT_EQ(p.external_additional_info.displays[0].cdata, "Documentation");
    EXPECT_EQ(p.revision_history_displays[0].cdata, "- Fixed link flaps at 25GbE.");
    // Compared as one positional aggregate, so the order of the values must follow the field order
    // of `FmpWrapperInfo`.
    EXPECT_EQ(p.fmp_wrapper, (FmpWrapperInfo{"B9A6A4E5-2E6B-4D1C-9C3A-0A1B2C3D4E5F", "Brask NIC", "BRASK.efi",
                                             "brask_fmp.efi", true, "14E4", "PCI", true, "Device", true, true}));
}

// The UTF-16 fixtures must be exact byte-for-byte encodings of the UTF-8 source, mark included.
// Editing package.utf8.xml alone makes this test fail until both UTF-16 files are regenerated from
// it.
TEST(PackageXmlFixture, CommittedUtf16FilesMatchTheirUtf8Source) {
    std::string source = test::read_bytes(test::fixture_path(kPackageDir + "package.utf8.xml"));
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(test::read_bytes(test::fixture_path(kPackageDir + "package.utf16le.xml")), test::to_utf16(source, false));
    EXPECT_EQ(test::read_bytes(test::fixture_path(kPackageDir + "package.utf16be.xml")), test::to_utf16(source, true));
}

// A missing file is an Io error that carries the OS error number, here ENOENT.
TEST(PackageXmlFile, ReportsWhyThereIsNoRecord) {
    test::TempFolder folder;
    auto missing = read_package_xml_file(folder.path() + "/absent.xml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ReadErrorKind::Io);
    EXPECT_EQ(missing.error().os_error, ENOENT);

    // Zero bytes and a single byte both leave no whole UTF-16 code unit to read, and both are
    // Undecodable.
    for (std::string_view bytes : {std::string_view(""), std::string_view("\xFF")}) {
        auto short_file = read_package_xml_utf16(bytes);
        ASSERT_FALSE(short_file.has_value());
        EXPECT_EQ(short_file.error().kind, ReadErrorKind::Undecodable);
    }
    std::string lone_surrogate = test::to_utf16("<SoftwareComponent size=\"1\"/>", false);
    // Bytes 0–1 are the byte-order mark and bytes 2–3 are '<'. The inserted little-endian unit
    // 0xD800 is a high surrogate followed by 'S' instead of a low surrogate, so decoding fails.
    lone_surrogate.insert(4, "\x00\xD8", 2);
    auto bad = read_package_xml_utf16(lone_surrogate);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ReadErrorKind::Undecodable);

    std::string cut = test::to_utf16(root("<Name><Display lang=\"en\"><![CDATA[x]]></Display></Name>"), true);
    // Dropping 10 bytes removes 5 code units, "nent>", from the closing tag. The byte count stays
    // even and every unit still decodes, so the failure is Malformed rather than Undecodable.
    cut.resize(cut.size() - 10);
    auto truncated = read_package_xml_utf16(cut);
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error().kind, ReadErrorKind::Malformed);
}

TEST(PackageXmlFile, OddLastByteIsIgnoredAndNoByteOrderMarkReadsAsLittleEndian) {
    std::string le = test::to_utf16("<SoftwareComponent size=\"12\"/>", false);
    // One stray byte after the last whole code unit is dropped, and the document still reads.
    auto odd = read_package_xml_utf16(le + "X");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd.value().size, 12u);
    // `substr(2)` strips the mark that `to_utf16` writes. With no mark, the bytes are taken as
    // little-endian.
    auto no_mark = read_package_xml_utf16(le.substr(2));
    ASSERT_TRUE(no_mark.has_value());
    EXPECT_EQ(no_mark.value().size, 12u);
}

TEST(PackageXmlText, DisplaysTakeTheirTextFromCdataOnly) {
    const std::string inner =
        "<Name><Display lang=\"en\">%</Display><Display lang=\"de\">%</Display></Name>"
        "<Description><Display lang=\"en\">%</Display></Description>";
    // Each '%' is replaced in order by the next value, so the three placeholders receive "First",
    // "Second" and "About".
    auto with = [&](std::string_view open, std::string_view close) {
        std::string text = inner;
        const char* values[] = {"First", "Second", "About"};
        for (const char* value : values)
            text.replace(text.find('%'), 1, std::string(open) + value + std::string(close));
        return root(text);
    };
    PackageXml cdata = read_ok(with("<![CDATA[", "]]>"));
    EXPECT_EQ(cdata.name_displays, (std::vector<Display>{{"en", "First"}, {"de", "Second"}}));
    // `name` comes from the last `Display` ("de"), not from the "en" one. Text outside CDATA is
    // dropped, so `plain` reads empty strings.
    EXPECT_EQ(cdata.name, "Second");
    EXPECT_EQ(cdata.description, "About");
    PackageXml plain = read_ok(with("", ""));
    EXPECT_EQ(plain.name_displays, (std::vector<Display>{{"en", ""}, {"de", ""}}));
    EXPECT_EQ(plain.name, "");
    EXPECT_EQ(plain.description, "");
}

TEST(PackageXmlText, RootAndPlacementRules) {
    // A bare root compares equal to `default_value()`, so `is_populated` stays unset until an
    // attribute such as `size` is read.
    EXPECT_EQ(read_ok("<SoftwareComponent/>"), PackageXml::default_value());
    PackageXml sized = read_ok("<SoftwareComponent size=\"12\"/>");
    EXPECT_EQ(sized.size, 12u);
    EXPECT_TRUE(sized.is_populated);
    // Any other root element makes the whole document read as the default, whatever it contains.
    EXPECT_EQ(read_ok("<Other size=\"12\"><Name><Display lang=\"en\"/></Name></Other>"), PackageXml::default_value());
    EXPECT_TRUE(read_ok(root("<ActivationRules/>")).has_activation_rules);
    // `ActivationRules` counts only as a direct child of the root, not when nested inside
    // `FMPWrappers`.
    EXPECT_FALSE(read_ok(root("<FMPWrappers><ActivationRules/></FMPWrappers>")).has_activation_rules);
    // Namespace prefixes on element names are ignored.
    PackageXml prefixed = read_ok(
        "<p:SoftwareComponent xmlns:p=\"urn:x\"><p:ComponentType value=\"BIOS\"/>"
        "</p:SoftwareComponent>");
    EXPECT_EQ(prefixed.component_type, "BIOS");
    // A repeated single-valued element keeps the last one read.
    EXPECT_EQ(read_ok(root("<ComponentType value=\"FRMW\"/><ComponentType value=\"BIOS\"/>")).component_type, "BIOS");
    // An unknown root attribute is ignored and does not set `is_populated`.
    EXPECT_EQ(read_ok(root("", " hashExtended=\"abc\"")), PackageXml::default_value());
    auto broken = read_package_xml_text(root("<Name>"));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, ReadErrorKind::Malformed);
}

TEST(PackageXmlText, FlagAndNumberKinds) {
    struct Case {
        const char* display;
        std::optional<bool> expected;
    };
    for (const Case& c :
         {Case{"true", true}, Case{"false", false}, Case{"yes", std::nullopt}, Case{"True", std::nullopt}}) {
        PackageXml p = read_ok(root("<SupportedSystems display=\"" + std::string(c.display) + "\"/>"));
        EXPECT_EQ(p.supported_systems_display, c.expected) << c.display;
    }
    EXPECT_EQ(read_ok(root("")).supported_systems_display, std::optional<bool>(false));

    // Strict flags and numbers that are not of their kind keep their value.
    PackageXml bad = read_ok(root("", " rebootRequired=\"True\" size=\"-1\" supportsSelectiveUpdate=\"true\""));
    EXPECT_FALSE(bad.reboot_required);
    EXPECT_EQ(bad.size, 0u);
    EXPECT_TRUE(bad.supports_selective_update);
    EXPECT_EQ(read_ok(root("", " size=\"+7\"")).size, 7u);
    // 18446744073709551616 is 2^64, one more than the largest uint64, so the overflow leaves
    // `size` at 0; "+7" is accepted as 7.
    EXPECT_EQ(read_ok(root("", " size=\"18446744073709551616\"")).size, 0u);
}

TEST(SupportedDevice, PqcValidationRequiredNeverFailsOpenOnItsSpelling) {
    struct Case {
        const char* value;
        bool expected;
    };
    // "true" in any letter case, or "1", is true. Every other spelling, including empty and a
    // leading space, is false.
    for (const Case& c :
         {Case{"true", true}, Case{"True", true}, Case{"TRUE", true}, Case{"1", true}, Case{"false", false},
          Case{"0", false}, Case{"yes", false}, Case{"", false}, Case{" true", false}}) {
        PackageXml p = read_ok(device("<PayloadConfiguration><Image PQCValidationRequired=\"" + std::string(c.value) +
                                      "\"/></PayloadConfiguration>"));
        ASSERT_EQ(p.supported_devices.size(), 1u);
        EXPECT_EQ(p.supported_devices[0].payload_image->pqc_validation_required, c.expected) << "'" << c.value << "'";
    }
}

TEST(SupportedDevice, HexIdentifiersAreNormalised) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The value is read as a signed 64-bit hex number with an optional sign and an optional 0x/0X
    // prefix, then written as 0x plus uppercase digits, padded to at least two. "-1" wraps to
    // sixteen F's. "FFFFFFFFFFFFFFFF" overflows the signed range and gives "0x0000", the same
    // result as empty, bare-prefix or invalid input.
    for (const Case& c :
         {Case{"0x10de", "0x10DE"}, Case{"10DE", "0x10DE"}, Case{"10de", "0x10DE"}, Case{"0X10DE", "0x10DE"},
          Case{"0X", "0x0000"}, Case{" 0x10DE", "0x0000"}, Case{"1", "0x01"}, Case{"0x1", "0x01"},
          Case{"12345", "0x12345"}, Case{"-1", "0xFFFFFFFFFFFFFFFF"}, Case{"FFFFFFFFFFFFFFFF", "0x0000"},
          Case{"7FFFFFFFFFFFFFFF", "0x7FFFFFFFFFFFFFFF"}, Case{"-8000000000000000", "0x8000000000000000"},
          Case{"", "0x0000"}, Case{"0x", "0x0000"}, Case{"+", "0x0000"}, Case{"+a", "0x0A"}, Case{"g1", "0x0000"}}) {
        EXPECT_EQ(normalize_hex_id(c.input), c.expected) << "'" << c.input << "'";
    }
}

TEST(SupportedDevice, PciInfoSkipsEmptyAndBlankValues) {
    // An empty or all-whitespace value, including a UTF-8 no-break space, leaves its field empty.
    // A `PCIInfo` with no attributes still adds one all-empty entry and sets `has_pci_info`.
    PackageXml p = read_ok(device("<PCIInfo deviceID=\"\" vendorID=\" \xC2\xA0\" subDeviceID=\"0x10de\"/><PCIInfo/>"));
    const SupportedDevice& d = p.supported_devices.at(0);
    EXPECT_EQ(d.pci_info, (std::vector<PciInfo>{{"", "", "0x10DE", ""}, {"", "", "", ""}}));
    EXPECT_TRUE(d.has_pci_info);
    EXPECT_FALSE(read_ok(device("")).supported_devices.at(0).has_pci_info);
}

TEST(SupportedDevice, SingleValuedPartsOverwriteAndListsAppend) {
    PackageXml p = read_ok(
        device("<RollbackInformation rollbackIdentifier=\"A\" rollbackTimeout=\"180\"/>"
               "<RollbackInformation rollbackIdentifier=\"B\"/>"
               "<SoftDependency version=\"1\"><DepBrand key=\"k\"><DepModel systemID=\"1\"/><DepModel systemID=\"2\"/>"
               "</DepBrand></SoftDependency>"
               "<Dependency rebootToContinue=\"false\" version=\"2\"/>",
               " embedded=\"maybe\" componentID=\"x\""));
    const SupportedDevice& d = p.supported_devices.at(0);
    // The second `RollbackInformation` replaces the identifier but keeps the first one's timeout
    // of 180, because it has no timeout of its own.
    EXPECT_EQ(d.rollback_information->rollback_identifier, "B");
    EXPECT_EQ(d.rollback_information->rollback_timeout, 180u);
    ASSERT_EQ(d.soft_dependencies.size(), 1u);
    EXPECT_EQ(d.soft_dependencies[0].dep_brand.models.size(), 2u);
    ASSERT_EQ(d.dependencies.size(), 1u);
    EXPECT_EQ(d.dependencies[0].version, "2");
    EXPECT_FALSE(d.dependencies[0].reboot_to_continue);
    // Unreadable device attributes fall back: `embedded="maybe"` gives nullopt and
    // `componentID="x"` gives 0.
    EXPECT_EQ(d.embedded, std::nullopt);
    EXPECT_EQ(d.component_id, 0u);
}

TEST(DebugForm, SingleAndMultiLineLayouts) {
    // Aggregate order: displays, models, key, prefix.
    Brand brand{{{"en", "Say \"hi\"\n"}}, {}, "3", ""};
    EXPECT_EQ(debug_string(brand),
              "Brand { displays: [Display { lang: \"en\", cdata: \"Say \\\"hi\\\"\\n\" }], models: [], key: \"3\", "
              "prefix: \"\" }");
    // Multi-line layout indents four spaces per level and ends every field and list item with a
    // comma. String escapes are the same as in the single-line form.
    EXPECT_EQ(debug_string(brand, DebugLayout::MultiLine),
              "Brand {\n"
              "    displays: [\n"
              "        Display {\n"
              "            lang: \"en\",\n"
              "            cdata: \"Say \\\"hi\\\"\\n\",\n"
              "        },\n"
              "    ],\n"
              "    models: [],\n"
              "    key: \"3\",\n"
              "    prefix: \"\",\n"
              "}");
    SupportedDevice device;
    device.embedded = std::nullopt;
    // `embedded` is printed last: an empty optional shows as `None`, a set one as `Some(true)`.
    EXPECT_NE(debug_string(device).find("embedded: None }"), std::string::npos);
    device.embedded = true;
    EXPECT_NE(debug_string(device).find("embedded: Some(true) }"), std::string::npos);
}

}  // namespace
}  // namespace vk
