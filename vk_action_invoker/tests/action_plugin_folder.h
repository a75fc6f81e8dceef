// Test fixture for the action side: a temporary extraction folder (also the working folder)
// with helpers that write plug-in scripts, KEVConfig.xml and package.xml.
#pragma once

#include <sys/stat.h>

#include <string>

#include "working_folder.h"

namespace vk::test {

// One <Plugin> element of KEVConfig.xml; empty parts are left out.
struct PluginXml {
    std::string description{};
    int timeout = 20;
    std::string start_file{};
    std::string cli_to_stdout{};
    std::string cli_to_file{};  // command
    std::string cli_to_file_output{};
    std::string cliforce_to_file{};
    std::string cliforce_to_file_output{};

    std::string xml() const {
        std::string text = "<Plugin description=\"" + description + "\" timeout=\"" + std::to_string(timeout) + "\">";
        if (!start_file.empty()) text += "<Startfile>" + start_file + "</Startfile>";
        if (!cli_to_stdout.empty()) text += "<CliToStdout><Command>" + cli_to_stdout + "</Command></CliToStdout>";
        if (!cli_to_file.empty() || !cli_to_file_output.empty()) {
            text += "<CliToFile><Command>" + cli_to_file + "</Command><Output>" + cli_to_file_output +
                    "</Output></CliToFile>";
        }
        if (!cliforce_to_file.empty() || !cliforce_to_file_output.empty()) {
            text += "<CliforceToFile><Command>" + cliforce_to_file + "</Command><Output>" + cliforce_to_file_output +
                    "</Output></CliforceToFile>";
        }
        return text + "</Plugin>";
    }
};

class ActionPluginFolderTest : public WorkingFolderTest {
protected:
    // An executable shell script `name` whose body runs after "#!/bin/sh".
    void script(const std::string& name, const std::string& body) {
        write(name, "#!/bin/sh\n" + body + "\n");
        ::chmod((folder_ / name).c_str(), 0755);
    }
    // A script that records its arguments, one a line, in `name`.args, then runs `body`.
    void recording_script(const std::string& name, const std::string& body = "") {
        script(name, "for a in \"$@\"; do echo \"$a\"; done > " + name + ".args\n" + body);
    }
    std::string args_of(const std::string& name) { return read(name + ".args"); }

    void kevconfig(std::initializer_list<PluginXml> plugins) {
        std::string text = "<KEVConfig><Plugins>";
        for (const PluginXml& plugin : plugins) text += plugin.xml();
        write("KEVConfig.xml", text + "</Plugins></KEVConfig>");
    }

    bool exists(const std::string& name) {
        std::error_code ec;
        return std::filesystem::exists(folder_ / name, ec);
    }

    // package.xml with a component type, a category and the given supported-device elements.
    void package(const std::string& component_type, const std::string& category = "", const std::string& devices = "") {
        std::string text = "<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"2.0\"><ComponentType value=\"" +
                           component_type + "\"/>";
        if (!category.empty()) text += "<Category value=\"" + category + "\"/>";
        if (!devices.empty()) text += "<SupportedDevices>" + devices + "</SupportedDevices>";
        write_package(text + "</SoftwareComponent>");
    }
};

}  // namespace vk::test
