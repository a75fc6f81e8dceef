/*
 * Tests SPXMLObject's textual search, attribute readers, escaping, element builders, file loading
 * and attribute filtering. kPackage holds a declaration, a CDATA display name, and Rule elements
 * next to the look-alike names Rules and RuleX. That mix exercises whole-name matching,
 * self-closing elements and CDATA extraction. The table test records the limits of the textual
 * search. FilterByAttribute results are checked by loading them into a second SPXMLObject.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "sp_library/sp_exception.h"
#include "sp_library/sp_xml_object.h"
#include "sp_test_compare.h"
#include "sp_test_files.h"

namespace {

// Shaped like the package description's activation rules and the validation document.
const wchar_t* const kPackage =
    L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n"
    L"<SoftwareComponent schemaVersion=\"1.0\" packageID=\"ABC12\">\r\n"
    L"  <Name><Display lang=\"en\"><![CDATA[  Firmware R\u00E8gle  ]]></Display></Name>\r\n"
    L"  <ActivationRules>\r\n"
    L"    <Rules>\r\n"
    L"      <Rule Action=\"Reboot\" Type=\"SOFT\" count=\"3\" ratio=\"0.5\"><Condition Component=\"BIOS\"/></Rule>\r\n"
    L"      <Rule Action=\"BMCReset\" Type=\"soft\"/>\r\n"
    L"      <RuleX Action=\"None\"></RuleX>\r\n"
    L"      <Rule Action=\"PowerCycle\" Type=\"HARD\">3</Rule>\r\n"
    L"    </Rules>\r\n"
    L"  </ActivationRules>\r\n"
    L"</SoftwareComponent>\r\n";

SPXMLObject document(const std::wstring& text) {
    SPXMLObject object;
    object.SetXML(text);
    return object;
}

// Converts to std::wstring so that whole vectors compare as plain text.
std::vector<std::wstring> plain(const std::vector<SPUString>& values) { return {values.begin(), values.end()}; }

TEST(SPXMLSearch, ActivationRulesOfAPackage) {
    const SPXMLObject package = document(kPackage);
    EXPECT_EQ(package.GetRootName(), L"SoftwareComponent");
    const SPUString rules = package.GetNode(L"ActivationRules");
    EXPECT_TRUE(rules.starts_with(L"<ActivationRules>"));
    EXPECT_TRUE(rules.ends_with(L"</ActivationRules>"));
    EXPECT_EQ(package.GetNodes(L"ActivationRules").size(), 1u);
    EXPECT_TRUE(package.GetNodes(L"Missing").empty());
    EXPECT_TRUE(package.GetNode(L"Missing").empty());

    // Rule, not Rules or RuleX.
    EXPECT_EQ(
        package.GetNode(L"Rule"),
        L"<Rule Action=\"Reboot\" Type=\"SOFT\" count=\"3\" ratio=\"0.5\"><Condition Component=\"BIOS\"/></Rule>");
    // GetNodes returns the three Rule elements in document order, including the self-closing one,
    // and skips RuleX because its full name differs.
    EXPECT_EQ(
        plain(package.GetNodes(L"Rule")),
        (std::vector<std::wstring>{
            L"<Rule Action=\"Reboot\" Type=\"SOFT\" count=\"3\" ratio=\"0.5\"><Condition Component=\"BIOS\"/></Rule>",
            L"<Rule Action=\"BMCReset\" Type=\"soft\"/>", L"<Rule Action=\"PowerCycle\" Type=\"HARD\">3</Rule>"}));
    // Condition is self-closing, so its value is empty while GetNode still returns the tag.
    EXPECT_EQ(package.GetNodeValue(L"Condition"), L"");
    EXPECT_EQ(package.GetNode(L"Condition"), L"<Condition Component=\"BIOS\"/>");
    // The CDATA text comes back without its surrounding spaces.
    EXPECT_EQ(package.GetCDataValue(L"Display"), L"Firmware R\u00E8gle");
    EXPECT_EQ(package.GetCDataValue(L"Rules").substr(0, 7), L"\r\n     ");  // no character data: unchanged
    // The search methods leave the stored text untouched.
    EXPECT_EQ(package.GetXML(), std::wstring(kPackage));
}

TEST(SPXMLSearch, TagNameRulesTable) {
    struct Case {
        const wchar_t* text;
        const wchar_t* tag;
        const wchar_t* node;
    };
    // Each entry gives a text, a name and the GetNode result expected for them. "<A>unterminated"
    // has no end tag and so gives empty. The comment entry finds "<A>c</A>" inside the comment.
    // The attribute entry shows the end tag being searched only after the start tag.
    const Case cases[] = {
        {L"<A>1</A><A/><A>3</A>", L"A", L"<A>1</A>"},
        {L"<A\tx=\"1\">v</A>", L"A", L""},  // a tab does not end the name
        {L"<A\nx=\"1\">v</A>", L"A", L""},  // nor does a newline
        {L"<AB>x</AB><A>y</A>", L"A", L"<A>y</A>"},
        {L"<a>x</a>", L"A", L""},  // names are case-sensitive
        {L"<A>unterminated", L"A", L""},
        {L"<!--<A>c</A>--><A>d</A>", L"A", L"<A>c</A>"},         // comments are not skipped
        {L"<A><A>in</A></A>", L"A", L"<A><A>in</A>"},            // same-name nesting is not tracked
        {L"<A x=\"</A>\">v</A>", L"A", L"<A x=\"</A>\">v</A>"},  // the end tag follows the start tag
        {L"", L"A", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(document(c.text).GetNode(c.tag), c.node) << c.text;

    // Trace: "<A>1</A>" ends at 8, the search resumes there and finds "<A/>", which ends at 12,
    // and then "<A>3</A>" follows.
    EXPECT_EQ(plain(document(L"<A>1</A><A/><A>3</A>").GetNodes(L"A")),
              (std::vector<std::wstring>{L"<A>1</A>", L"<A/>", L"<A>3</A>"}));
    // The first element ends at the inner "</A>" (index 13). The inner "<A>" lies before that
    // point and is never reported, and the search resumes at the outer "</A>", which the "<A"
    // search does not match.
    EXPECT_EQ(plain(document(L"<A><A>in</A></A><A>2</A>").GetNodes(L"A")),
              (std::vector<std::wstring>{L"<A><A>in</A>", L"<A>2</A>"}));
    // Processing instructions are skipped but a comment is not. A document holding only a
    // declaration has no root name.
    EXPECT_EQ(document(L"<?xml?><?pi x?><Root/>").GetRootName(), L"Root");
    EXPECT_EQ(document(L"<!-- c --><Root/>").GetRootName(), L"!--");
    EXPECT_EQ(document(L"<?xml?>").GetRootName(), L"");
}

TEST(SPXMLAttributes, ReadersAndKeyedLookups) {
    const SPXMLObject package = document(kPackage);
    EXPECT_EQ(plain(package.GetAttributeValues(L"Rule", L"Action")),
              (std::vector<std::wstring>{L"Reboot", L"BMCReset", L"PowerCycle"}));
    // The single-value readers use the first matching element, here the first Rule.
    EXPECT_EQ(package.GetAttribute(L"Rule", L"Type"), L"SOFT");
    EXPECT_EQ(package.GetAttribute("SoftwareComponent", "packageID"), "ABC12");
    EXPECT_EQ(package.GetAttributeInt(L"Rule", L"count"), 3);
    EXPECT_DOUBLE_EQ(package.GetAttributeFloat(L"Rule", L"ratio"), 0.5);
    // A missing attribute reads as 0.
    EXPECT_EQ(package.GetAttributeInt(L"Rule", L"absent"), 0);
    // The value match ignores case: "soft" selects both "SOFT" and "soft".
    EXPECT_EQ(plain(package.GetAttributeValuesWhere(L"Rule", L"Action", L"Type", L"soft")),
              (std::vector<std::wstring>{L"Reboot", L"BMCReset"}));
    EXPECT_EQ(package.GetAttributeWhere(L"Rule", L"Action", L"Type", L"hard"), L"PowerCycle");
    EXPECT_EQ(package.GetAttributeWhere("Rule", "Action", "Type", "none"), "");
    // An unquoted value is read, and an empty quoted value gives empty text.
    EXPECT_EQ(document(L"<A x=5>v</A>").GetAttribute(L"A", L"x"), L"5");
    EXPECT_EQ(document(L"<A x=\"\">v</A>").GetAttribute(L"A", L"x"), L"");
}

TEST(SPXMLText, EscapeUnescapeAndBuilders) {
    // A bare '&' becomes "&amp;", while "&lt;" and "&amp;" already present stay as they are.
    EXPECT_EQ(SPXMLObject::Escape(L"a & b &lt; <c> \"q\" 'p' &amp;"),
              L"a &amp; b &lt; &lt;c&gt; &quot;q&quot; &apos;p&apos; &amp;");
    // "&amp;lt;" becomes "<" because the "&amp;" pass runs before the "&lt;" pass. "&amp;amp;amp;"
    // shrinks step by step to "&".
    EXPECT_EQ(SPXMLObject::Unescape(L"&amp;lt; &lt;x&gt; &quot;&apos; &amp;amp;amp;"), L"< <x> \"' &");
    // SPAttributePair escapes the value and its text ends with a space, hence " >". The pair
    // without a value adds nothing, and the content is inserted unescaped.
    EXPECT_EQ(SPXMLObject::MakeElement(L"Item", {SPAttributePair("name", "a<b"), SPAttributePair("empty")}, L"<raw/>"),
              L"<Item name=\"a&lt;b\" ><raw/></Item>");
    // The wrapping "<r>" is dropped and only the two changed A elements remain.
    EXPECT_EQ(SPXMLObject::AppendToElements(L"<r><A>1</A><A/></r>", L"A", L"+"), L"<A>1+</A><A>+</A>");
    // Depth counting keeps the nested A whole. The "\n<B/>" stretch is dropped because its name is
    // B.
    EXPECT_EQ(plain(SPXMLObject::GetTopLevelElements(L"<Root><A><A>in</A><B/></A>\n<B/><A>2</A></Root>", L"A")),
              (std::vector<std::wstring>{L"<A><A>in</A><B/></A>", L"<A>2</A>"}));
    // Whitespace before an element is part of the returned stretch.
    EXPECT_EQ(plain(SPXMLObject::GetTopLevelElements(L"<Root>\n  <A/></Root>", L"A")),
              (std::vector<std::wstring>{L"\n  <A/>"}));
    // A comment before an element becomes part of it, and its name then is "!--".
    EXPECT_TRUE(SPXMLObject::GetTopLevelElements(L"<Root><!-- x --><A/></Root>", L"A").empty());
}

class SPXMLFiles : public SPFileTest {};

// All three encodings must load to the same wide text and attribute value. A missing file throws
// kSPErrorFileMissing.
TEST_F(SPXMLFiles, LoadFromFileReadsEveryEncoding) {
    const std::wstring text = L"<Root><Rule Action=\"R\u00E8gle\"/></Root>";
    for (const std::string& file : {write("le.xml", utf16(text)), write("be.xml", utf16(text, true)),
                                    write("u8.xml", "<Root><Rule Action=\"R\xC3\xA8gle\"/></Root>")}) {
        SPXMLObject object;
        object.LoadFromFile(file);
        EXPECT_EQ(object.GetXML(), text) << file;
        EXPECT_EQ(object.GetAttribute(L"Rule", L"Action"), L"R\u00E8gle");
    }
    SPXMLObject object;
    try {
        object.LoadFromFile(path("missing.xml"));
        ADD_FAILURE() << "no exception";
    } catch (const SPException& error) {
        EXPECT_EQ(error.GetCode(), kSPErrorFileMissing);
    }
}

TEST(SPXMLFilter, XPathSelectionByAttributeTokens) {
    const SPXMLObject inventory = document(
        L"<SVMInventory><Device componentID=\"101\" display=\"NIC\"/>"
        L"<Device componentID=\"202\" display=\"RAID\"><Application version=\"1\"/></Device>"
        L"<Device componentID=\"303\" display=\"BIOS\"/>"
        L"<OperatingSystem osName=\"Linux\"/><System systemID=\"0815\"/></SVMInventory>");
    // From the list "202, 303;xyz" only the Device with componentID 202 is expected to remain. The
    // other Device elements are removed, while the non-Device elements and the kept Device's
    // children stay.
    const SPUString filtered = inventory.FilterByAttribute(L"202, 303;xyz", L"//Device", L"componentID");
    const SPXMLObject result = document(filtered);
    EXPECT_EQ(result.GetRootName(), L"SVMInventory");
    EXPECT_EQ(plain(result.GetAttributeValues(L"Device", L"componentID")), (std::vector<std::wstring>{L"202"}))
        << static_cast<const std::wstring&>(filtered);
    EXPECT_EQ(result.GetAttribute(L"OperatingSystem", L"osName"), L"Linux");
    EXPECT_EQ(result.GetAttribute(L"System", L"systemID"), L"0815");
    EXPECT_EQ(result.GetNode(L"Application"), L"<Application version=\"1\"/>");

    const SPUString case_blind =
        document(L"<R><D id=\"AbC\"/><D id=\"x\"/></R>").FilterByAttribute(L"abc,X", L"//D", L"id");
    EXPECT_EQ(document(case_blind).GetAttributeValues(L"D", L"id").size(), 2u);
    // Input that does not parse gives an empty result.
    EXPECT_TRUE(document(L"<broken").FilterByAttribute(L"a", L"//D", L"id").empty());
    // External entities are never loaded.
    const SPUString with_entity =
        document(L"<!DOCTYPE R [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><R><D id=\"a\">&e;</D></R>")
            .FilterByAttribute(L"a", L"//D", L"id");
    EXPECT_EQ(with_entity.find(L"root:"), std::wstring::npos);
    // An XPath expression that cannot be used still leaves the document in the output.
    EXPECT_TRUE(document(L"<R/>").FilterByAttribute(L"a", L"((", L"id").find(L"<R/>") != std::wstring::npos);
}

}  // namespace
