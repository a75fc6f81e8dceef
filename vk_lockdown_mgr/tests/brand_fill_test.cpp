// The brand record read from a scripted BMC, and the substitution it drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brand_fill.h"
#include "scripted_bmc.h"
#include "vk_lockdown_mgr/pm_module.h"

namespace {

using rvkipmi::test::Answer;
using rvkipmi::test::ScriptedBmc;
using vk::SEBrandInfo;
using vk::SEBrandInfoStatus;
using vk::SEBrandingType;

// Scripts the PM status (30 A9 12) and the two product names (30 A9 13 default, 14 branded;
// both texts start at data byte 2, the default one ends at a zero byte).
void script_pm(ScriptedBmc& bmc, Answer status, const std::string& default_name, const std::string& name) {
    bmc.answer(0x30, 0xA9, 0x12, std::move(status));
    Answer d{0, 0x00, {0x00, 0x00}};
    d.data.insert(d.data.end(), default_name.begin(), default_name.end());
    bmc.answer(0x30, 0xA9, 0x13, d);
    Answer p{0, 0x00, {0x00, 0x00}};
    p.data.insert(p.data.end(), name.begin(), name.end());
    bmc.answer(0x30, 0xA9, 0x14, p);
}

Answer pm(std::uint8_t mode) { return Answer{0, 0x00, {0x00, 0x00, mode}}; }

// A sub of 0xFF acts as a wildcard that matches any Request[2], so a request whose third byte
// really is 0xFF cannot be picked out on its own. Request[0] is compared with netfn and Request[1]
// with cmd.
bool sent(const ScriptedBmc& bmc, std::uint8_t netfn, std::uint8_t cmd, std::uint8_t sub = 0xFF) {
    for (const IPMIRequestBlock& block : bmc.requests) {
        if (block.Request[0] == netfn && block.Request[1] == cmd && (sub == 0xFF || block.Request[2] == sub))
            return true;
    }
    return false;
}

TEST(BrandFill, RecordByPmStatus) {
    struct Case {
        const char* name;
        Answer pm;
        const char* default_name;
        const char* product_name;
        SEBrandInfoStatus status;
        SEBrandingType type;
        bool identity_read;
    };
    // PM 0 stops before the identity request. Every other PM reads it. A missing default name
    // under debrand, or an empty product name under a rebrand, gives a failure status but keeps
    // the branding type. Mode 7 and completion code D5 fail with the default type, while code 05
    // counts as an available debrand.
    const Case cases[] = {
        {"PM 0", pm(0), "Def", "Brandy", SEBrandInfoStatus::SEBISUnavailable, SEBrandingType::SEBTDefault, false},
        {"PM 1", pm(1), "Def", "Brandy", SEBrandInfoStatus::SEBISAvailable, SEBrandingType::SEBTDebrand, true},
        {"PM 1 without default name", pm(1), "", "Brandy", SEBrandInfoStatus::SEBISIPMISubSystemFailure,
         SEBrandingType::SEBTDebrand, true},
        {"PM 2 with a product name", pm(2), "", "Brandy", SEBrandInfoStatus::SEBISAvailable,
         SEBrandingType::SEBTStringRebrand, true},
        {"PM 3 with an empty product name", pm(3), "Def", "", SEBrandInfoStatus::SEBISIPMISubSystemFailure,
         SEBrandingType::SEBTCompleteRebrand, true},
        {"PM 4", pm(4), "Def", "Brandy", SEBrandInfoStatus::SEBISAvailable, SEBrandingType::SEBTOrvanebrand, true},
        {"PM 7 is an error", pm(7), "Def", "Brandy", SEBrandInfoStatus::SEBISIPMISubSystemFailure,
         SEBrandingType::SEBTDefault, true},
        {"PM query cc D5 (-1)", Answer{0, 0xD5, {}}, "Def", "Brandy", SEBrandInfoStatus::SEBISIPMISubSystemFailure,
         SEBrandingType::SEBTDefault, true},
        {"PM query cc 05 (debrand)", Answer{0, 0x05, {}}, "Def", "Brandy", SEBrandInfoStatus::SEBISAvailable,
         SEBrandingType::SEBTDebrand, true},
    };
    for (const Case& c : cases) {
        ScriptedBmc bmc;
        script_pm(bmc, c.pm, c.default_name, c.product_name);
        // This identity answer is the source of the "000A" system_id checked below, but only when
        // the record reader actually sends 06 59.
        bmc.answer(0x06, 0x59, Answer{0, 0x00, {0x11, 0x0A, 0x00}});
        bmc.answer(0x30, 0xD0, Answer{0, 0x00, {0, 0, 0, 0, 0, 0, 0, 1}});
        const SEBrandInfo info = vk::detail::read_brand_record();
        EXPECT_EQ(info.brand_info_status, c.status) << c.name;
        EXPECT_EQ(info.branding_type, c.type) << c.name;
        // In every case the reader leaves the record locked and uninitialized. Only
        // get_brand_details, in the brand_once test, marks it initialized.
        EXPECT_TRUE(info.is_locked) << c.name;
        EXPECT_FALSE(info.is_initialized) << c.name;
        EXPECT_EQ(sent(bmc, 0x06, 0x59), c.identity_read) << c.name;
        EXPECT_EQ(info.system_id, c.identity_read ? "000A" : "") << c.name;
        const bool rebrand =
            c.type == SEBrandingType::SEBTStringRebrand || c.type == SEBrandingType::SEBTCompleteRebrand;
        const bool named = rebrand || c.type == SEBrandingType::SEBTDebrand;
        // Debrand keeps only the default name, and the two rebrands keep both names. For example,
        // "PM 4" scripts "Def" and "Brandy" but expects both names empty under SEBTOrvanebrand.
        EXPECT_EQ(info.default_product_name, named ? c.default_name : "") << c.name;
        EXPECT_EQ(info.product_name, rebrand ? c.product_name : "") << c.name;
        EXPECT_TRUE(info.url.empty() && info.legal_name.empty()) << c.name;
        // The product code stays 7, the same value a freshly built record shows in the DebugText
        // test, whatever the 30 D0 answer holds.
        EXPECT_EQ(info.product_code, 7) << c.name;
    }
}

TEST(BrandFill, NamesAreDecodedWithReplacementCharacters) {
    ScriptedBmc bmc;
    // The trailing "\xC3" is a cut-off lead byte and "\xFF" is never valid. Each becomes one
    // U+FFFD, with no byte around it lost.
    script_pm(bmc, pm(2), "De\xC3", "Na\xFFme");
    const SEBrandInfo info = vk::detail::read_brand_record();
    EXPECT_EQ(info.branding_type, SEBrandingType::SEBTStringRebrand);
    EXPECT_EQ(info.product_name, "Na\xEF\xBF\xBDme");
    EXPECT_EQ(info.default_product_name, "De\xEF\xBF\xBD");
    EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISAvailable);
}

TEST(BrandFill, DebrandTakesTheDefaultProductName) {
    ScriptedBmc bmc;
    script_pm(bmc, pm(1), "Plain", "Other");
    const SEBrandInfo info = vk::detail::read_brand_record();
    EXPECT_EQ(info.default_product_name, "Plain");
    EXPECT_EQ(info.product_name, "");
    EXPECT_EQ(info.brand_info_status, SEBrandInfoStatus::SEBISAvailable);
    // Under debrand the branded name (30 A9 14) is never requested, so "Other" cannot reach the
    // record.
    EXPECT_FALSE(sent(bmc, 0x30, 0xA9, 0x14));
}

// This builds a record with only a type and a manufacturer set. Every other field keeps its
// default, so legal_name and url stay empty and their default texts are replaced by nothing.
SEBrandInfo record(SEBrandingType type, const std::string& manufacturer) {
    SEBrandInfo info;
    info.branding_type = type;
    info.manufacturer_name = manufacturer;
    return info;
}

TEST(BrandSubstitution, Table) {
    const std::string text =
        "orvaneVersion 1: Orvane recommends the Orvane Ironwing 5 (Orvane, Inc., http://support.orvane.com) "
        "Talvex|Stonekeep|Parimon";
    struct Case {
        const char* name;
        SEBrandInfo info;
        std::string expected;
    };
    // The first three cases leave the text unchanged: the default type does, and so does a
    // manufacturer that is the maker's own name, even with a trailing blank. Otherwise "Orvane"
    // becomes the escaped manufacturer, "Ironwing", the legal name, the URL and the three product
    // words vanish, and the blanks stay. Debrand also drops the lowercase "orvane" prefix and
    // falls back to "The service provider". An inserted "Orvane X" is not scanned again.
    const Case cases[] = {
        {"default PM", record(SEBrandingType::SEBTDefault, "A&B"), text},
        {"the maker with a trailing blank", record(SEBrandingType::SEBTOrvanebrand, "Orvane "), text},
        {"the maker exactly", record(SEBrandingType::SEBTStringRebrand, "Orvane"), text},
        {"string rebrand A&B", record(SEBrandingType::SEBTStringRebrand, "A&B"),
         "orvaneVersion 1: A&amp;B recommends the A&amp;B  5 (, ) ||"},
        {"debrand without manufacturer", record(SEBrandingType::SEBTDebrand, ""),
         "Version 1: The service provider recommends the   5 (, ) ||"},
        {"a manufacturer naming the maker is not replaced again",
         record(SEBrandingType::SEBTCompleteRebrand, "Orvane X"),
         "orvaneVersion 1: Orvane X recommends the Orvane X  5 (, ) ||"},
        {"all seven escapes", record(SEBrandingType::SEBTOrvanebrand, "<a>\"'&\n\r"),
         "orvaneVersion 1: &lt;a&gt;&quot;&apos;&amp;&#xA;&#xD; recommends the "
         "&lt;a&gt;&quot;&apos;&amp;&#xA;&#xD;  5 (, ) ||"},
    };
    for (const Case& c : cases) {
        std::string changed = text;
        // Each case works on a fresh copy of text, so one substitution never feeds the next.
        vk::apply_brand(c.info, changed);
        EXPECT_EQ(changed, c.expected) << c.name;
    }
}

TEST(BrandSubstitution, LegalNameAndUrlWhenSet) {
    SEBrandInfo info = record(SEBrandingType::SEBTStringRebrand, "M");
    info.legal_name = "L<1>";
    info.url = "https://u?a=1&b=2";
    std::string text = "Orvane, Inc. at http://support.orvane.com/x by Orvane";
    vk::apply_brand(info, text);
    // The legal name and URL are XML-escaped like the manufacturer. Only the URL's base is
    // replaced, so the "/x" path after it survives.
    EXPECT_EQ(text, "L&lt;1&gt; at https://u?a=1&amp;b=2/x by M");
}

// A package description read once is given again only under a brand that substitutes the
// same way: records called the same must give the same text, and a record said to change
// nothing must leave the text as it is.
TEST(BrandSubstitution, RecordsCalledTheSameSubstituteTheSame) {
    const std::string text = "orvaneVersion: Orvane recommends Orvane, Inc. http://support.orvane.com Talvex";
    std::vector<SEBrandInfo> records = {
        record(SEBrandingType::SEBTDefault, "A&B"),         record(SEBrandingType::SEBTDefault, ""),
        record(SEBrandingType::SEBTOrvanebrand, "Orvane "), record(SEBrandingType::SEBTStringRebrand, "A&B"),
        record(SEBrandingType::SEBTDebrand, "A&B"),         record(SEBrandingType::SEBTDebrand, ""),
        record(SEBrandingType::SEBTCompleteRebrand, "C"),
    };
    SEBrandInfo with_legal_name = record(SEBrandingType::SEBTStringRebrand, "A&B");
    with_legal_name.legal_name = "L";
    records.push_back(with_legal_name);
    SEBrandInfo with_url = record(SEBrandingType::SEBTStringRebrand, "A&B");
    with_url.url = "https://u";
    records.push_back(with_url);
    SEBrandInfo other_product = record(SEBrandingType::SEBTStringRebrand, "A&B");
    other_product.product_name = "P";  // not part of the substitution
    records.push_back(other_product);

    std::size_t same_pairs = 0;
    for (const SEBrandInfo& a : records) {
        std::string by_a = text;
        vk::apply_brand(a, by_a);
        // brand_changes_text must predict exactly whether apply_brand altered this text, which
        // lets a caller skip substitution for a no-op record.
        EXPECT_EQ(vk::brand_changes_text(a), by_a != text) << vk::brand_info_debug_text(a);
        for (const SEBrandInfo& b : records) {
            std::string by_b = text;
            vk::apply_brand(b, by_b);
            // Every ordered pair, including a record with itself, is checked. Pairs called the
            // same must produce byte-identical output.
            if (!vk::same_brand_substitution(a, b)) continue;
            ++same_pairs;
            EXPECT_EQ(by_a, by_b) << vk::brand_info_debug_text(a) << "\n" << vk::brand_info_debug_text(b);
        }
    }
    // Not only each record with itself: the default records, the maker's own, the two
    // debrands and the product name variant are called the same as their peers.
    EXPECT_GT(same_pairs, records.size());
    // Setting a legal name or a URL changes the substitution, so those records must not be called
    // the same as the plain string rebrand. The same goes for the default record against a
    // rebrand.
    EXPECT_FALSE(vk::same_brand_substitution(records[3], with_legal_name));
    EXPECT_FALSE(vk::same_brand_substitution(records[3], with_url));
    EXPECT_FALSE(vk::same_brand_substitution(records[0], records[3]));
}

TEST(BrandRecord, DebugText) {
    SEBrandInfo info = record(SEBrandingType::SEBTStringRebrand, "A \"B\"");
    info.is_initialized = true;
    // The expected text escapes inner quotes with a backslash and prints enums by name. It also
    // shows product_code 7 on a record where only three fields were set.
    EXPECT_EQ(vk::brand_info_debug_text(info),
              "SEBrandInfo { is_initialized: true, brand_info_status: SEBISUnavailable, branding_type: "
              "SEBTStringRebrand, manufacturer_name: \"A \\\"B\\\"\", system_id: \"\", product_name: \"\", "
              "default_product_name: \"\", branding_information_path: \"\", url: \"\", legal_name: \"\", is_locked: "
              "false, ipmi_driver_error: 0, branding_information_populated: false, product_code: 7 }");
}

}  // namespace
