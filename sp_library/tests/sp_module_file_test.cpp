/*
 * Tests file reading through SPModuleFile, the message catalogue in SPMessageFile, SPException and
 * SPAttributePair. Files are written into the per-test folder provided by SPFileTest. UTF-8 text
 * and UTF-16 text in both byte orders must yield the same wide text. A missing path must raise
 * kSPErrorFileMissing, with a message taken from a catalogue in the working folder when one is
 * there. The catalogue test fixes how blocks, languages, placeholders and caching behave.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "sp_library/sp_attribute_pair.h"
#include "sp_library/sp_exception.h"
#include "sp_library/sp_message_file.h"
#include "sp_library/sp_module_file.h"
#include "sp_test_compare.h"
#include "sp_test_files.h"

namespace {

class ModuleFile : public SPFileTest {};

// The same characters are encoded three ways, and each file must decode to text. Only the two
// UTF-16 files, which carry a byte-order mark, are expected to report IsUnicode. GetName must
// return the path exactly as it was passed.
TEST_F(ModuleFile, EncodingsGiveTheSameCharacters) {
    const std::wstring text = L"<Rule name=\"R\u00E8gle \u4E2D \U0001F600\"/>\r\nline two";
    const std::string utf8 = "<Rule name=\"R\xC3\xA8gle \xE4\xB8\xAD \xF0\x9F\x98\x80\"/>\r\nline two";
    struct Case {
        const char* name;
        std::string bytes;
        bool unicode;
    };
    const Case cases[] = {
        {"utf8.xml", utf8, false},
        {"le.xml", utf16(text, false), true},
        {"be.xml", utf16(text, true), true},
    };
    for (const Case& c : cases) {
        const SPModuleFile file(write(c.name, c.bytes));
        EXPECT_EQ(static_cast<const std::wstring&>(file.GetText()), text) << c.name;
        EXPECT_EQ(file.IsUnicode(), c.unicode) << c.name;
        EXPECT_EQ(file.GetName(), path(c.name));
    }
    // An empty file and bytes that are not valid UTF-8 both give empty text rather than an
    // exception.
    EXPECT_TRUE(SPModuleFile(write("empty", "")).GetText().empty());
    EXPECT_TRUE(SPModuleFile(write("latin1", "caf\xE9")).GetText().empty());  // not UTF-8
}

// A nonexistent file and a directory are both expected to throw SPException with
// kSPErrorFileMissing, carrying an empty message.
TEST_F(ModuleFile, MissingAndFolderRaise6047) {
    for (const std::string& bad : {path("missing.xml"), m_folder}) {
        try {
            SPModuleFile file(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const SPException& error) {
            EXPECT_EQ(error.GetCode(), kSPErrorFileMissing);
            EXPECT_TRUE(error.GetMessage().empty());  // no catalogue in the working folder
        }
    }
}

TEST_F(ModuleFile, CatalogueMessageNamesThePath) {
    // The catalogue file is written as UTF-16. The expected message comes from the text under
    // "Language=en", with %1 replaced by the path and %n turned into a line break.
    write("mc.txt", utf16(L";// comment\r\nMessageId=6047\r\nSeverity=Error\r\nLanguage=English\r\nignored\r\n"
                          L"Language=en\r\nFile %1 not found.%nCheck it.\r\n.\r\n"));
    const std::string missing = path("gone.xml");
    // The catalogue is read relative to the working folder and cached per process: a fresh
    // process (re-executed for this test alone) reads it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit status tells the outcome: 0 means the expected message and code, 1 a wrong message
    // or code, 2 a failed chdir, and 3 that no exception was thrown. Only 0 passes.
    EXPECT_EXIT(
        {
            int status = 3;
            if (chdir(m_folder.c_str()) != 0) std::_Exit(2);
            try {
                SPModuleFile file(missing);
            } catch (const SPException& error) {
                const bool expected =
                    error.GetMessage() == SPUString(L"File " + SPUString(missing) + L" not found.\nCheck it.");
                status = expected && error.GetCode() == kSPErrorFileMissing ? 0 : 1;
            }
            std::filesystem::remove_all(m_folder);
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

class MessageCatalogue : public SPFileTest {};

TEST_F(MessageCatalogue, BlocksLanguagesAndPlaceholders) {
    const std::string catalogue =
        write("cat.txt", utf16(L"; header comment\r\n"
                               L"MessageId=1\r\nLanguage=en\r\nOne %1 and %1 again%n%2\r\n.\r\n\r\n"
                               L"MessageId=2\r\nLanguage=de\r\nZwei\r\n.\r\n"
                               L"MessageId=3\r\nLanguage=en\r\nThree en\r\nLanguage=de\r\nDrei\r\n.\r\n"
                               L"MessageId=1\r\nLanguage=en\r\nduplicate\r\n.\r\n"
                               L"MessageId=10\r\nLanguage=en\r\nTen %10 and %1\r\n.\r\n"
                               L"MessageId=4\r\nLanguage=en\r\nfirst line\r\nsecond line\r\n.\r\n"));
    // With an empty language argument, the blocks marked "en" are the ones expected.
    const SPMessageFile english(catalogue, "");
    // Only one argument is given, so only the first %1 is replaced and %2 stays. The later
    // duplicate block for id 1 does not replace the first one.
    EXPECT_EQ(english.GetMessage(1, 1, L"X"), L"One X and %1 again\n%2");
    EXPECT_EQ(english.GetMessage(1, 2, L"X", L"Y"), L"One X and %1 again\nY");
    EXPECT_EQ(english.GetMessage(2, 0), L"");  // only another language
    EXPECT_EQ(english.GetMessage(3, 0), L"Three en");
    // Placeholders are replaced as plain text. "%1" matches the start of "%10", which leaves its
    // "0" after the argument, while the real %1 further on stays.
    EXPECT_EQ(english.GetMessage(10, 1, L"A"), L"Ten A0 and %1");  // %1 hits the first two characters of %10
    // The lines of a block are joined with no separator.
    EXPECT_EQ(english.GetMessage(4, 0), L"first linesecond line");
    EXPECT_EQ(english.GetMessage(99, 0), L"");

    const SPMessageFile german(catalogue, "de");
    EXPECT_EQ(german.GetMessage(2, 0), L"Zwei");
    EXPECT_EQ(german.GetMessage(3, 0), L"Drei");  // the later matching language wins

    // The catalogue is read once per key: a changed file is not read again.
    write("cat.txt", utf16(L"MessageId=1\r\nLanguage=en\r\nchanged\r\n.\r\n"));
    EXPECT_EQ(SPMessageFile(catalogue, "en").GetMessage(3, 0), L"Three en");
    // A missing catalogue gives empty messages instead of throwing.
    EXPECT_EQ(SPMessageFile(path("none.txt"), "en").GetMessage(1, 0), L"");
}

// Wide and narrow messages convert through UTF-8 in both directions.
TEST(SPExceptionTest, Accessors) {
    const SPException wide(7, L"R\u00E8gle");
    EXPECT_EQ(wide.GetCode(), 7);
    EXPECT_STREQ(wide.GetMessageText(), L"R\u00E8gle");
    EXPECT_EQ(wide.GetNarrowMessage(), "R\xC3\xA8gle");
    EXPECT_EQ(SPException(1, "R\xC3\xA8gle").GetMessage(), L"R\u00E8gle");
    EXPECT_EQ(SPException(1, SPUString(L"m")).GetMessage(), L"m");
}

// Numbers default to four upper-case hex digits, and SPDecimalForm gives four decimal digits.
// GetText puts a space on each side and is empty when no value was set. GetValue unescapes the
// value, while GetText keeps the escaped form.
TEST(SPAttributePairTest, TextEscapesAndValuesUnescape) {
    EXPECT_EQ(SPAttributePair("id", 10).GetText(), L" id=\"000A\" ");
    EXPECT_EQ(SPAttributePair("id", 10, SPDecimalForm{}).GetText(), L" id=\"0010\" ");
    const SPAttributePair pair("name", "a &amp; b &lt;c&gt;");
    EXPECT_EQ(pair.GetValue(), L"a & b <c>");
    EXPECT_EQ(pair.GetText(), L" name=\"a &amp; b &lt;c&gt;\" ");
    EXPECT_EQ(SPAttributePair("empty").GetText(), L"");
    EXPECT_EQ(SPAttributePair().GetText(), L"");
    SPAttributePair changed("q");
    changed.SetValue(SPUString(L"say &quot;hi&quot;"));
    EXPECT_EQ(changed.GetText(), L" q=\"say &quot;hi&quot;\" ");
}

}  // namespace
