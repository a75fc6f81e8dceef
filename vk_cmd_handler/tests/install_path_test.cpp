// The install path from the InstallPath feature of KEVConfig.xml in the working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_documents.h"
#include "vk_cmd_handler/cmd_install_path.h"

namespace vk {
namespace {

using test::TempFolder;
using test::write_file;

// Runs the operation with `folder` as the working folder.
InstallPathResult form_in(const TempFolder& folder, const std::string& type, const std::string& path) {
    // The working folder is saved and restored because the code reads KEVConfig.xml from ".".
    // Restoring it keeps the next test's folder and the TempFolder removal unaffected.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    InstallPathResult result = form_application_install_path(type, path);
    std::filesystem::current_path(previous);
    return result;
}

// The smallest KEVConfig document the reader accepts: the given feature inside FeatureSet.
std::string config_with_feature(const std::string& feature) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KEVConfig><FeatureSet>" + feature +
           "</FeatureSet></KEVConfig>";
}

// `value` goes unescaped into an XML attribute, so a case value must not hold a double quote.
std::string install_path_feature(const std::string& value) {
    return "<Feature name=\"InstallPath\"><commandLine value=\"" + value + "\"/></Feature>";
}

// One case: the value written into the feature, followed by the code and path that are expected
// for the argument "/opt/app dir".
struct InstallPathCase {
    const char* name;
    const char* value;
    std::uint8_t code;
    const char* path;
};

class InstallPathValue : public ::testing::TestWithParam<InstallPathCase> {};

TEST_P(InstallPathValue, TextAroundTheDollarMarkersFramesTheArgument) {
    const InstallPathCase& c = GetParam();
    TempFolder t;
    write_file(t / "KEVConfig.xml", config_with_feature(install_path_feature(c.value)));
    const InstallPathResult r = form_in(t, "APAC", "/opt/app dir");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.path, c.path);
}

// In LaterDollarsKept, "x$P$y$z" has its first '$' at 1 and its second at 3. That leaves "x"
// before the path and "y$z" after it. SingleDollar, NoDollar and Empty each lack a second '$', so
// all three give code 1 and an empty path.
INSTANTIATE_TEST_SUITE_P(
    Values, InstallPathValue,
    ::testing::Values(InstallPathCase{"PrefixAndSuffix", "--prefix=$PATH$ -q", 0, "--prefix=/opt/app dir -q"},
                      InstallPathCase{"MarkersOnly", "$anything$", 0, "/opt/app dir"},
                      InstallPathCase{"EmptyBetween", "a$$b", 0, "a/opt/app dirb"},
                      InstallPathCase{"LaterDollarsKept", "x$P$y$z", 0, "x/opt/app diry$z"},
                      InstallPathCase{"SingleDollar", "-path=$PATH", 1, ""},
                      InstallPathCase{"NoDollar", "-path=PATH", 1, ""}, InstallPathCase{"Empty", "", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same usable document gives code 0 for "APAC". This shows that the other types fail on the
// type check alone and not on the configuration.
TEST(InstallPath, OnlyApplicationPackagesHaveOne) {
    TempFolder t;
    write_file(t / "KEVConfig.xml", config_with_feature(install_path_feature("$P$")));
    for (const char* type : {"apac", "FRMW", "DRVR", ""}) {
        const InstallPathResult r = form_in(t, type, "/opt");
        EXPECT_EQ(r.code, 1) << type;
        EXPECT_EQ(r.path, "") << type;
    }
    EXPECT_EQ(form_in(t, "APAC", "/opt").code, 0);
}

// The three failures come from three different checks: no KEVConfig.xml at all, a document that
// does not parse, and a parsed document whose feature is not named InstallPath.
TEST(InstallPath, FailsWithoutAUsableConfiguration) {
    TempFolder missing;
    EXPECT_EQ(form_in(missing, "APAC", "/opt").code, 1);

    TempFolder malformed;
    write_file(malformed / "KEVConfig.xml", "<KEVConfig><FeatureSet>");
    EXPECT_EQ(form_in(malformed, "APAC", "/opt").code, 1);

    TempFolder other_feature;
    write_file(other_feature / "KEVConfig.xml",
               config_with_feature("<Feature name=\"SelectiveUpdate\"><commandLine value=\"$P$\"/></Feature>"));
    EXPECT_EQ(form_in(other_feature, "APAC", "/opt").code, 1);
}

}  // namespace
}  // namespace vk
