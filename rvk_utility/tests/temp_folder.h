// A private folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rvk_utility/rvk_string.h"

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a string literal.
        char folder[] = "/tmp/rvk_test_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }
    RVKString rvk_path(const std::string& name) const { return RVKString(path(name).c_str(), 1); }
    void write(const std::string& name, const std::string& content) const {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete when write returns.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // istreambuf_iterator reads every byte unformatted. A file that cannot be opened gives an
        // empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    std::string m_folder;
};
