// The version interpreter as a table of package / inventory pairs.
#include "model/interpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "test_documents.h"

namespace vk {
namespace {

using test::inventory_xml;
using test::package_xml;

// (device display, application display, installed version, comparison)
using Row = std::tuple<std::string, std::string, std::string, int>;

// One table row. The package goes in only when package_body is non-empty and the inventory only
// when it has a value, so both documents can be missing on their own. component_type becomes the
// ComponentType value in package.xml, which decides which inventory applications can match.
struct InterpreterCase {
    std::string name;
    std::string component_type;
    std::string package_body;              // empty: no package.xml at all
    std::optional<std::string> inventory;  // nullopt: no sp_inv.xml
    // Compared with VersionsResult::code. The same code can come with entries or without them:
    // compare BrokenInventoryDriver with BrokenInventoryBios.
    std::uint8_t code;
    // Expected entries in the order get_versions returns them. An empty vector means the result
    // has no entries at all, which differs from a single row of empty strings.
    std::vector<Row> rows;
};

// Two devices known by component id (101 and 102), each with an English display. Without a usable
// inventory, each gives a NotAvailable row that uses its package display for both the device and
// the application, with comparison -1.
const std::string kTwoDevices =
    "<SupportedDevices>"
    "<Device componentID=\"101\"><Display lang=\"en\"><![CDATA[NIC A]]></Display></Device>"
    "<Device componentID=\"102\"><Display lang=\"en\"><![CDATA[NIC B]]></Display></Device>"
    "</SupportedDevices>\n";

// A device known only by PCI ids in lower-case hex with no prefix, so its component id is 0.
// Inventory cases match it with "0x" and upper-case forms and test that swapped fields do not
// match.
const std::string kPciOnly =
    "<SupportedDevices><Device><Display lang=\"en\"><![CDATA[PCI NIC]]></Display>"
    "<PCIInfo deviceID=\"16d7\" vendorID=\"14e4\" subDeviceID=\"4120\" subVendorID=\"1028\"/>"
    "</Device></SupportedDevices>\n";

// The attributes are pasted into the opening tag as written and the applications are nested
// inside, so callers write valid XML attribute text themselves.
std::string device(const std::string& attributes, const std::string& applications) {
    return "<Device " + attributes + ">" + applications + "</Device>\n";
}

// Builds one inventory Application element. The values are not escaped, so they must be plain text
// without quotes.
std::string app(const std::string& type, const std::string& version, const std::string& display) {
    return "<Application componentType=\"" + type + "\" version=\"" + version + "\" display=\"" + display + "\"/>";
}

// The comparison numbers follow from the fixed package version "1.10". Installed "1.2" gives 1:
// the parts are compared as numbers, 10 against 2, not as text. Installed "1.10" gives 0, and
// installed "22.5.7" gives -1. A not-applicable result is one row of empty strings with comparison
// 0.
std::vector<InterpreterCase> cases() {
    return {
        {"NoDocuments", "FRMW", "", std::nullopt, kVersionsUnavailable, {}},
        {"NoInventory",
         "FRMW",
         kTwoDevices,
         std::nullopt,
         kVersionsUnavailable,
         {{"NIC A", "NIC A", "NotAvailable", -1}, {"NIC B", "NIC B", "NotAvailable", -1}}},
        {"BrokenInventoryDriver",
         "DRVR",
         kTwoDevices,
         std::string("<TQXInventory><Device"),
         kVersionsUnavailable,
         {{"NIC A", "NIC A", "NotAvailable", -1}, {"NIC B", "NIC B", "NotAvailable", -1}}},
        {"BrokenInventoryBios", "BIOS", kTwoDevices, std::string("<TQXInventory><Device"), kVersionsUnavailable, {}},
        {"ComponentIdMatchKeepsOnlyThePackageType",
         "FRMW",
         kTwoDevices,
         inventory_xml(device("componentID=\"101\" display=\"Slot 1\"",
                              app("DRVR", "9.9", "driver") + app("FRMW", "1.2", "firmware"))),
         kVersionsMatched,
         {{"Slot 1", "firmware", "1.2", 1}}},
        {"SameComponentIdTwiceGivesTheEntriesTwice",
         "FRMW",
         "<SupportedDevices><Device componentID=\"7\"/><Device componentID=\"7\"/></SupportedDevices>",
         inventory_xml(device("componentID=\"7\" display=\"D\"", app("FRMW", "1.10", "fw"))),
         kVersionsMatched,
         {{"D", "fw", "1.10", 0}, {"D", "fw", "1.10", 0}}},
        {"PciMatchIgnoresLetterCase",
         "FRMW",
         kPciOnly,
         inventory_xml(device("display=\"P\" deviceID=\"0x16D7\" vendorID=\"0x14E4\" subDeviceID=\"0x4120\" "
                              "subVendorID=\"0x1028\"",
                              app("FRMW", "22.5.7", "fw"))),
         kVersionsMatched,
         {{"P", "fw", "22.5.7", -1}}},
        {"SwappedVendorAndDeviceDoNotMatch",
         "FRMW",
         kPciOnly,
         inventory_xml(device("display=\"P\" deviceID=\"14e4\" vendorID=\"16d7\" subDeviceID=\"4120\" "
                              "subVendorID=\"1028\"",
                              app("FRMW", "1.0", "fw"))),
         kVersionsNotApplicable,
         {{"", "", "", 0}}},
        {"PciIdsWithCapitalXMatch",
         "FRMW",
         "<SupportedDevices><Device><PCIInfo deviceID=\"0X16D7\" vendorID=\"0X14E4\" subDeviceID=\"0X4120\" "
         "subVendorID=\"0X1028\"/></Device></SupportedDevices>\n",
         inventory_xml(device("display=\"P\" deviceID=\"0x16d7\" vendorID=\"14E4\" subDeviceID=\"0X4120\" "
                              "subVendorID=\"1028\"",
                              app("FRMW", "1.0", "fw"))),
         kVersionsMatched,
         {{"P", "fw", "1.0", 1}}},
        // Ids that cannot be read match nothing, not even ids that cannot be read.
        {"UnreadablePciIdsMatchNothing",
         "FRMW",
         "<SupportedDevices><Device><PCIInfo deviceID=\"zz\" vendorID=\"zz\" subDeviceID=\"zz\" "
         "subVendorID=\"zz\"/></Device></SupportedDevices>\n",
         inventory_xml(device("display=\"P\" deviceID=\"\" vendorID=\"\" subDeviceID=\"\" subVendorID=\"\"",
                              app("FRMW", "1.0", "fw"))),
         kVersionsNotApplicable,
         {{"", "", "", 0}}},
        // A package known only by PCI ids has component id 0: it must not match devices that
        // carry no component id either.
        {"ZeroComponentIdMatchesNothing",
         "FRMW",
         kPciOnly,
         inventory_xml(device("display=\"Other\"", app("FRMW", "1.0", "fw")) +
                       device("display=\"Other PCI\" deviceID=\"0x1111\" vendorID=\"0x2222\" subDeviceID=\"0x3333\" "
                              "subVendorID=\"0x4444\"",
                              app("FRMW", "1.0", "fw"))),
         kVersionsNotApplicable,
         {{"", "", "", 0}}},
    };
}

// Each case gets its own TempFolder, removed at the end of the iteration, so no document from one
// case reaches the next.
TEST(VersionInterpreterTest, Table) {
    for (const InterpreterCase& c : cases()) {
        // Failures of EXPECT inside the loop then name the case that failed.
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        if (!c.package_body.empty()) {
            // The package always has vendor version "1.10", which the package_version check below
            // depends on. It is written as UTF-16 with a byte-order mark, while the inventory is
            // written byte for byte.
            test::write_utf16_file(folder / "package.xml", package_xml(c.component_type, "1.10", c.package_body));
        }
        if (c.inventory) {
            test::write_file(folder / "sp_inv.xml", *c.inventory);
        }
        // get_versions takes only the folder and finds both documents there by name.
        const VersionsResult result = get_versions(folder.str());
        EXPECT_EQ(result.code, c.code);
        std::vector<Row> rows;
        for (const VersionEntry& e : result.entries) {
            rows.emplace_back(e.device_display, e.application_display, e.installed_version, e.comparison);
            // Rows with an empty installed version (the not-applicable row) are skipped.
            // NotAvailable rows still carry "NotAvailable", so they must report package version
            // "1.10" as well.
            if (!e.installed_version.empty()) {
                EXPECT_EQ(e.package_version, "1.10");
            }
        }
        // Comparing whole vectors checks order and count too. That is why the same component id
        // listed twice must give two identical rows.
        EXPECT_EQ(rows, c.rows);
    }
}

// The inventory device has component id 5, which matches neither 101 nor 102, so the result is not
// applicable. Its one entry must carry the SPStatus messages in document order.
TEST(VersionInterpreterTest, NotApplicableEntryCarriesTheInventoryMessages) {
    test::TempFolder folder;
    test::write_utf16_file(folder / "package.xml", package_xml("FRMW", "2.0", kTwoDevices));
    // Written by hand instead of with inventory_xml, which always adds its own single "ok"
    // message. The device has no applications.
    test::write_file(folder / "sp_inv.xml", "<TQXInventory lang=\"en\">" +
                                                device("componentID=\"5\" display=\"X\"", "") +
                                                "<SPStatus result=\"true\"><Message id=\"1\">first</Message>"
                                                "<Message id=\"2\">second</Message></SPStatus></TQXInventory>");
    const VersionsResult result = get_versions(folder.str());
    ASSERT_EQ(result.code, kVersionsNotApplicable);
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].messages, (std::vector<std::string>{"first", "second"}));
    // Checks that the inventory file name the interpreter reports is the name these tests write.
    EXPECT_EQ(get_invxml_filename(), "sp_inv.xml");
}

}  // namespace
}  // namespace vk
