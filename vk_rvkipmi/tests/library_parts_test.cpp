// The request-block wrapper, the final completion codes, the timing file and the facade's
// parameter checks; none of them needs a device.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "CRVKIPMICommandData.h"
#include "LRVKIPMIProcessor.h"
#include "RVKIPMIXMLConfiguration.h"
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

namespace {

// Every byte is set to 0xAB so any field the wrapper clears stands out against it. TimingSettings
// is then nulled so no junk pointer is followed. The lengths 2 and 40 are known starting values
// the tests compare against, e.g. a refused 256-byte response leaves ResponseLength at 40.
IPMIRequestBlock filled_block() {
    IPMIRequestBlock block;
    std::memset(&block, 0xAB, sizeof block);
    block.TimingSettings = nullptr;
    block.RequestLength = 2;
    block.ResponseLength = 40;
    return block;
}

TEST(CommandData, WrappingClearsTheOldAnswerAndThePollingState) {
    IPMIRequestBlock block = filled_block();
    // The -1 and true give the wrapper a polling state to clear. After wrapping, PollingStatus
    // must be 0 and PollingFlag false, while RetryCount keeps 3.
    IPMITimingSettings timing{1, 2, 3, 4, -1, true};
    block.TimingSettings = &timing;
    CRVKIPMICommandData data(&block);
    // The response was all 0xAB before wrapping, so every byte being 0 shows the constructor
    // cleared the whole array.
    for (std::uint8_t byte : block.Response) ASSERT_EQ(byte, 0);
    EXPECT_EQ(block.Request[5], 0xAB);  // the request stays
    EXPECT_EQ(timing.PollingStatus, 0);
    EXPECT_FALSE(timing.PollingFlag);
    EXPECT_EQ(timing.RetryCount, 3);
    // Right after wrapping, polling still counts as required even though the flag was cleared.
    // Only SetPollingState(-1, false) turns it off.
    EXPECT_TRUE(data.IsPollingRequired());
    data.SetPollingState(-1, false);
    EXPECT_FALSE(data.IsPollingRequired());
}

// The limit is 255 bytes. At 255 the length and the last byte (index 254) are taken. At 256
// nothing changes, so the length stays at the 255 of the earlier call and the response length
// stays at its starting 40.
TEST(CommandData, BufferLengthsFromTwoHundredFiftySixAreRefused) {
    IPMIRequestBlock block = filled_block();
    CRVKIPMICommandData data(&block);
    std::uint8_t source[256];
    std::memset(source, 0x5A, sizeof source);
    data.SetRequestBufferData(source, 255);
    EXPECT_EQ(block.RequestLength, 255u);
    EXPECT_EQ(block.Request[254], 0x5A);
    data.SetRequestBufferData(source, 256);
    EXPECT_EQ(block.RequestLength, 255u);
    data.SetResponseBufferData(source, 256);
    EXPECT_EQ(block.ResponseLength, 40u);
    // A null source with a valid length still sets the length. The response keeps the zeros the
    // constructor wrote.
    data.SetResponseBufferData(nullptr, 7);
    EXPECT_EQ(block.ResponseLength, 7u);
    EXPECT_EQ(block.Response[0], 0);
}

TEST(Processor, FinalCompletionCodes) {
    // The sixteen codes the processor must treat as final. The loop covers all 256 byte values, so
    // every code missing from this set must be reported as not final.
    const std::set<int> final_codes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08,
                                       0x10, 0xC1, 0xC2, 0xC7, 0xC8, 0xC9, 0xCC, 0xCE};
    for (int code = 0; code <= 0xFF; ++code) {
        EXPECT_EQ(rvkipmi::detail::is_final_completion_code(static_cast<std::uint8_t>(code)),
                  final_codes.count(code) == 1)
            << std::hex << code;
    }
}

// The null block, a one-byte request and a 256-byte request all return 257 from the facade.
// Release returns 1 when the calling thread has no session.
TEST(Facade, InvalidBlocksAreRefusedBeforeAnyDeviceWork) {
    RVKIPMIInterfaceImpl library;
    EXPECT_EQ(library.IPMIRequest(nullptr), 257);
    IPMIRequestBlock block = filled_block();
    block.RequestLength = 1;
    EXPECT_EQ(library.IPMIRequest(&block), 257);
    block.RequestLength = 256;
    EXPECT_EQ(library.IPMIRequest(&block), 257);
    // A thread without a session releases nothing.
    EXPECT_EQ(library.Release(), 1);
}

// The configuration name is a relative path, so each test gets a fresh mkdtemp folder as the
// process working directory. TearDown switches back before remove_all so the folder is not deleted
// while it is still the current directory.
class TimingFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rvkipmi_config_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(folder_);
    }
    // The ofstream temporary truncates the file each time and is closed at the end of the
    // statement, so the text is on disk before the next line reads it.
    static void write(const std::string& text) { std::ofstream("RVKIPMIConfig.xml") << text; }

    std::filesystem::path folder_;
    std::filesystem::path old_cwd_;
};

RVKString name(const char* text) { return RVKString(text, RVKString::kModeUtf8); }

TEST_F(TimingFile, SettingsAreReadFromTheSecondDefaultLevel) {
    struct Case {
        const char* name;
        const char* xml;
        bool found;
        std::int32_t retry_count;
    };
    // A value only counts when it sits under the first D named "Default" and then in its S named
    // "Default". The second case expects 7 from " 7x", so the leading space and trailing letters
    // are tolerated and the later D's 8 is ignored. For "abc", found is true and the value is 0.
    const Case cases[] = {
        {"in place", R"(<R><D name="Default"><S name="Default"><RetryCount>3</RetryCount></S></D></R>)", true, 3},
        {"first Default node wins",
         R"(<R><D name="Other"><S name="Default"><RetryCount>9</RetryCount></S></D>)"
         R"(<D name="Default"><S name="x"/><S name="Default"><RetryCount> 7x</RetryCount></S></D>)"
         R"(<D name="Default"><S name="Default"><RetryCount>8</RetryCount></S></D></R>)",
         true, 7},
        {"misplaced under the device node",
         R"(<R><D name="Default"><RetryCount>3</RetryCount><S name="Default"/></D></R>)", false, 0},
        {"not a number", R"(<R><D name="Default"><S name="Default"><RetryCount>abc</RetryCount></S></D></R>)", true, 0},
        {"key case matters", R"(<R><D name="Default"><S name="Default"><retrycount>3</retrycount></S></D></R>)", false,
         0},
        {"attribute value case matters",
         R"(<R><D name="default"><S name="Default"><RetryCount>3</RetryCount></S></D></R>)", false, 0},
    };
    for (const Case& c : cases) {
        write(c.xml);
        RVKIPMIXMLConfig config(name("RVKIPMIConfig.xml"));
        ASSERT_TRUE(config.Initialize()) << c.name;
        // The -5 is preset so a lookup that writes nothing can be seen; the value is compared only
        // when the key is expected to be found.
        std::int32_t value = -5;
        EXPECT_EQ(config.GetConfigInt(name("RetryCount"), value), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(value, c.retry_count) << c.name;
        }
    }
}

// With no file, both calls fail. A file missing its closing </R> also fails and leaves value at
// -5. A valid file written afterwards is loaded by GetConfigInt alone, without another Initialize.
// Once a document is loaded, overwriting the file with "broken" does not unload it.
TEST_F(TimingFile, MissingOrUnparsableFileIsNotLoaded) {
    RVKIPMIXMLConfig config(name("RVKIPMIConfig.xml"));
    std::int32_t value = -5;
    EXPECT_FALSE(config.Initialize());
    EXPECT_FALSE(config.GetConfigInt(name("RetryCount"), value));
    write("<R><D name=\"Default\"><S name=\"Default\"><RetryCount>3</RetryCount></S></D>");
    EXPECT_FALSE(config.Initialize());
    EXPECT_FALSE(config.GetConfigInt(name("RetryCount"), value));
    EXPECT_EQ(value, -5);
    // Looked for again later: a file that appears is read.
    write(R"(<R><D name="Default"><S name="Default"><RetryInterval>20</RetryInterval></S></D></R>)");
    EXPECT_TRUE(config.GetConfigInt(name("RetryInterval"), value));
    EXPECT_EQ(value, 20);
    // Once loaded, the document stays in use.
    write("broken");
    EXPECT_TRUE(config.Initialize());
    EXPECT_TRUE(config.GetConfigInt(name("RetryInterval"), value));
}

}  // namespace
