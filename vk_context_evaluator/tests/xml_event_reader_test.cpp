/*
 * Exercises XmlEventReader by pulling events until EndDocument or Error and comparing them with
 * expected results, most of them as compact traces built by trace(). The cases cover the event
 * sequences produced for small documents, error text that names a line and repeats once the end is
 * reached, and attributes with their resolved values. Further cases check that an external
 * entity's file content never appears in the events, that nothing is written to stderr, and that
 * nested internal entities stay bounded. A last test covers how ElementPath builds and trims its
 * slash-joined text.
 */
#include "vk_context_evaluator/xml_event_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_files.h"

namespace vk {
namespace {

// Compact trace of the events: kind letter and name or text.
std::string trace(std::string_view text) {
    XmlEventReader reader(text);
    std::string out;
    // The guard caps the loop at 1000 events, so a reader that never reaches EndDocument or Error
    // yields a trace ending in "(no end)" instead of hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        const XmlEvent& e = reader.next();
        switch (e.kind) {
            case XmlEventKind::DocumentStart: out += "D "; break;
            // Element names are traced through e.name; the "p:a" case shows that this holds the
            // local name without its prefix.
            case XmlEventKind::StartElement: out += "<" + e.name + " "; break;
            case XmlEventKind::EndElement: out += "/" + e.name + " "; break;
            case XmlEventKind::Text: out += "T[" + e.text + "] "; break;
            case XmlEventKind::CData: out += "C[" + e.text + "] "; break;
            case XmlEventKind::Whitespace: out += "W "; break;
            case XmlEventKind::ProcessingInstruction: out += "P "; break;
            case XmlEventKind::EndDocument: return out + "E";
            case XmlEventKind::Error: return out + "!";
        }
    }
    return out + "(no end)";
}

TEST(XmlEventReader, ReportsEventsWithTheConfiguredSettings) {
    struct Case {
        const char* xml;
        const char* events;
    };
    // Each expected trace starts with "D" because the reader first reports DocumentStart. Comments
    // vanish and the text on both sides joins, as in "T[xy]". Whitespace-only runs appear as "W".
    // Entity and character references are resolved, so "&amp;&#65;" gives "&A". An empty or blank
    // input, an unclosed element and two root elements all end in "!".
    const Case cases[] = {
        {"<a/>", "D <a /a E"},
        {"<a>x<!-- c -->y</a>", "D <a T[xy] /a E"},
        // libxml2's reader joins adjacent CDATA sections into one.
        {"<a><![CDATA[one]]><![CDATA[two]]></a>", "D <a C[onetwo] /a E"},
        {"<a><![CDATA[one]]><b/><![CDATA[two]]></a>", "D <a C[one] <b /b C[two] /a E"},
        {"<a> <b>&amp;&#65;</b>\n</a>", "D <a W <b T[&A] /b W /a E"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "D <a /a E"},
        {"<?pi data?><p:a xmlns:p=\"urn:x\"/>", "D P <a /a E"},
        // A small document is parsed whole before its first node: an error comes first.
        {"<a><b></a>", "D !"},
        {"<a>text", "D <a !"},
        {"", "D !"},
        {"   ", "D !"},
        {"<a/><b/>", "D !"},
    };
    for (const Case& c : cases) EXPECT_EQ(trace(c.xml), c.events) << c.xml;
}

TEST(XmlEventReader, ErrorNamesPositionAndRepeatsAtTheEnd) {
    XmlEventReader reader("<a>\n<b></a>");
    const XmlEvent* event = nullptr;
    do {
        event = &reader.next();
    } while (event->kind != XmlEventKind::Error && event->kind != XmlEventKind::EndDocument);
    ASSERT_EQ(event->kind, XmlEventKind::Error);
    EXPECT_NE(event->text.find("line 2"), std::string::npos) << event->text;
    // Once an Error has been returned, a further next() call is expected to return Error again,
    // not EndDocument.
    EXPECT_EQ(reader.next().kind, XmlEventKind::Error);
}

TEST(XmlEventReader, AttributesKeepNameLocalNameAndResolvedValue) {
    // The namespace declaration is reported as an attribute too, so index 0 is xmlns:x and the
    // qualified x:size sits at index 1.
    XmlEventReader reader("<r xmlns:x=\"urn:x\" x:size=\"1&lt;2\" plain=\"v\"/>");
    reader.next();
    const XmlEvent& e = reader.next();
    ASSERT_EQ(e.kind, XmlEventKind::StartElement);
    ASSERT_EQ(e.attributes.size(), 3u);
    EXPECT_EQ(e.attributes[1].name, "x:size");
    EXPECT_EQ(e.attributes[1].local_name, "size");
    EXPECT_EQ(e.attributes[1].value, "1<2");
    EXPECT_EQ(e.attributes[2].local_name, "plain");
}

TEST(XmlEventReader, NeverLoadsExternalEntitiesAndKeepsStderrClean) {
    test::TempFolder folder;
    std::string secret = folder.write("secret.txt", "TOPSECRET");
    // The DOCTYPE declares an external entity that points at a file holding "TOPSECRET", so the
    // trace must not contain that text whether the entity is refused or left unexpanded.
    std::string xml = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>";
    testing::internal::CaptureStderr();
    std::string events = trace(xml);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(events.find("TOPSECRET"), std::string::npos) << events;
    // This parse of a malformed document also runs while stderr is captured, so it checks that
    // error reports reach the event and not the stream.
    EXPECT_EQ(trace("<a><b></a>").back(), '!');
    EXPECT_EQ(err, "");
}

TEST(XmlEventReader, InternalEntityExpansionStaysBounded) {
    // Entity a holds 10 characters and each of b through j repeats the previous one 10 times, so a
    // full expansion of &j; would reach 10^10 characters, while the trace must stay under 1000.
    std::string xml = "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\">";
    const char* prev = "a";
    std::string names = "bcdefghij";
    for (char n : names) {
        xml += std::string("<!ENTITY ") + n + " \"";
        for (int i = 0; i < 10; ++i) xml += std::string("&") + prev + ";";
        xml += "\">";
        // prev must stay valid across iterations; the static string keeps the last one-letter name
        // alive, and it is reassigned only after the inner loop has used it.
        static std::string hold;
        hold = std::string(1, n);
        prev = hold.c_str();
    }
    xml += "]><a>&j;</a>";
    std::string events = trace(xml);
    EXPECT_LT(events.size(), 1000u);
}

TEST(ElementPath, PopsTheNameAndItsSeparator) {
    ElementPath path;
    path.push("SoftwareComponent");
    path.push("Name");
    EXPECT_EQ(path.text(), "/SoftwareComponent/Name");
    path.pop("Name");
    EXPECT_EQ(path.text(), "/SoftwareComponent");
    // Popping a name other than the last pushed one is expected to empty the path completely.
    path.pop("Other");
    EXPECT_EQ(path.text(), "");
    path.push("a");
    path.pop("a");
    EXPECT_EQ(path.text(), "");
}

}  // namespace
}  // namespace vk
