// Reading package.xml and validation.xml as UTF-8, and cutting out the ActivationRules element.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "QRNDocumentText.h"
#include "rule_test_support.h"

namespace {

namespace fs = std::filesystem;

// One scan input paired with the exact text expected to be cut out.
struct ElementCase {
    const char* document;
    const char* expected;  // nullptr: no element
};

// The cases show a textual scan, not an XML parse. The name must end at a blank, '>' or '/'
// (ActivationRulesX is skipped), and a '>' inside a quoted value does not close the tag. The cut
// ends at the first exact end tag, even when the same name is nested. If the element is never
// closed, the rest of the input is returned.
TEST(FindFirstElementTextTest, CutsTheFirstElementOfThatName) {
    const ElementCase cases[] = {
        {"<P><ActivationRules><Rule/></ActivationRules></P>", "<ActivationRules><Rule/></ActivationRules>"},
        {"<P><ActivationRules a=\"x>y\">1</ActivationRules ></P>", "<ActivationRules a=\"x>y\">1</ActivationRules >"},
        {"<ActivationRules/><ActivationRules>2</ActivationRules>", "<ActivationRules/>"},
        {"<ActivationRules\n>a</ActivationRulesX>b</ActivationRules>", "<ActivationRules\n>a</ActivationRulesX>b</ActivationRules>"},
        {"<ActivationRulesX>a</ActivationRulesX><ActivationRules>b</ActivationRules>", "<ActivationRules>b</ActivationRules>"},
        {"<A><ActivationRules>a<ActivationRules>b</ActivationRules>c</ActivationRules></A>",
         "<ActivationRules>a<ActivationRules>b</ActivationRules>"},
        {"<A><ActivationRules><Rule/></A>", "<ActivationRules><Rule/></A>"},
        {"<A><ActivationRules index=\"1", "<ActivationRules index=\"1"},
        {"<A><ActivationRules", "<ActivationRules"},
        {"<A><ActivationRulesX/></A>", nullptr},
        {"<A>ActivationRules</A>", nullptr},
        {"", nullptr},
    };
    for (const ElementCase& c : cases) {
        std::optional<std::string> text = FindFirstElementText(c.document, "ActivationRules");
        if (c.expected == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.document;
        } else {
            EXPECT_EQ(text.value_or("<none>"), c.expected) << c.document;
        }
    }
}

// Every Write reuses the same file name in the temporary folder, so each case overwrites the
// previous one.
class ReadDocumentTextTest : public ::testing::Test {
protected:
    std::string Write(const std::string& bytes) {
        std::string path = (m_folder.Path() / "doc.xml").string();
        // Binary mode keeps the bytes untranslated. The temporary stream is closed at the end of
        // the statement, so the file is complete before it is read.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    rule_test::TempFolder m_folder;
};

// Covers UTF-16 with a little-endian mark and with a big-endian mark, a surrogate pair, a UTF-8
// mark that is stripped, a lone invalid byte replaced by the replacement character, and an empty
// file that gives an empty string.
TEST_F(ReadDocumentTextTest, ConvertsToUtf8) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("\xFF\xFE<\0\xAE\0\xE9\0>\0\n\0x\0", 14), "<\xC2\xAE\xC3\xA9>\nx"},
        {std::string("\xFE\xFF\0<\0\xAE\0\xE9\0>\0\n\0x", 14), "<\xC2\xAE\xC3\xA9>\nx"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>"},
        {"<a>\xE9</a>", "<a>\xEF\xBF\xBD</a>"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadDocumentText(Write(c.bytes)), c.text);
    }
}

TEST_F(ReadDocumentTextTest, MissingFileOrFolderThrows) {
    EXPECT_THROW(ReadDocumentText((m_folder.Path() / "missing.xml").string()), std::runtime_error);
    // A path naming a folder fails in the same way as a missing file.
    EXPECT_THROW(ReadDocumentText(m_folder.Path().string()), std::runtime_error);
}

}  // namespace
