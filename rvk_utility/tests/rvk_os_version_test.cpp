/*
 * Checks several things: how the operating system type is found from a release file and the
 * kernel's system name; the C-style functions that create, read, clear and delete an
 * RVKOperatingSystemVersion holder; the version text of RVKLXOperatingSystemVersion; and the
 * RVKMutex wrappers around pthread mutexes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "rvk_utility/rvk_os_version.h"

namespace {

class ReleaseFile : public ::testing::Test {
protected:
    // mkdtemp gives each test its own folder, and the release file inside it exists only while a
    // test writes it.
    void SetUp() override {
        char folder[] = "/tmp/rvk_os_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_path = m_folder + "/vmware-release";
    }
    void TearDown() override {
        std::remove(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    void write(const std::string& text) { std::ofstream(m_path) << text; }

    std::string m_folder;
    std::string m_path;
};

TEST_F(ReleaseFile, DetectionTable) {
    struct Case {
        const char* release;  // nullptr: no file
        const char* system_name;
        std::int32_t type;
    };
    // ESX requires "VMware ESX", in that case, at the very start of the file. A system name of
    // "vmkernel" or "VMkernel" gives ESXi and wins over the release file, but "VMkernel2" does
    // not. Anything else gives 0.
    const Case cases[] = {
        {nullptr, "Linux", 0},
        {"VMware ESX 4.1\n", "Linux", kRVKOSTypeESX},
        {"Something\nVMware ESX 4.1\n", "Linux", 0},
        {"vmware esx 4.1\n", "Linux", 0},
        {nullptr, "vmkernel", kRVKOSTypeESXi},
        {nullptr, "VMkernel", kRVKOSTypeESXi},
        {"VMware ESX 4.1\n", "VMkernel", kRVKOSTypeESXi},
        {nullptr, "VMkernel2", 0},
    };
    for (const Case& c : cases) {
        // The file is removed before each row so that no row sees an earlier row's file.
        std::remove(m_path.c_str());
        if (c.release != nullptr) write(c.release);
        EXPECT_EQ(rvk::detail::detect_os_type(m_path, c.system_name), c.type)
            << (c.release ? c.release : "(none)") << " / " << c.system_name;
    }
}

// The release file of the system is read only when it is a regular file (a link to one is
// followed): a FIFO in its place blocks nothing and reads as no release file.
TEST_F(ReleaseFile, OnlyARegularFileIsRead) {
    const std::string target = m_folder + "/release-target";
    std::ofstream(target) << "VMware ESX 4.1\n";
    ASSERT_EQ(::symlink(target.c_str(), m_path.c_str()), 0);
    EXPECT_EQ(rvk::detail::detect_os_type(m_path, "Linux"), kRVKOSTypeESX);
    std::remove(m_path.c_str());
    std::remove(target.c_str());
    // A FIFO in the file's place must not block the read. It counts as no release file, while the
    // system name alone still yields ESXi.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_EQ(rvk::detail::detect_os_type(m_path, "Linux"), 0);
    EXPECT_EQ(rvk::detail::detect_os_type(m_path, "VMkernel"), kRVKOSTypeESXi);
}

TEST(OSVersionHolder, CreateOnceReadClearDelete) {
    RVKOperatingSystemVersion* holder = nullptr;
    EXPECT_EQ(CreateOSVersionObject(holder), 1);
    ASSERT_NE(holder, nullptr);
    RVKOperatingSystemVersion* first = holder;
    // Overwriting the type lets the checks below tell that a second create kept the same object
    // and did not detect again.
    first->m_osType = 42;  // a second create must neither replace nor detect again
    EXPECT_EQ(CreateOSVersionObject(holder), 1);
    EXPECT_EQ(holder, first);
    EXPECT_EQ(GetOSVersionType(holder), 42);
    EXPECT_EQ(GetOSVersionValue1(holder), 0);
    EXPECT_EQ(GetOSVersionValue2(holder), 0);
    EXPECT_EQ(GetOSVersionValue3(holder), 0);
    EXPECT_EQ(GetOSVersionObject(holder), first);

    // Clear only resets the holder to null. Delete is then called with first and leaves the
    // holder's value as it was.
    ClearOSVersionObject(holder);
    EXPECT_EQ(holder, nullptr);
    holder = first;
    DeleteOSVersionObject(holder);
    EXPECT_EQ(holder, first);  // the holder keeps its value
    holder = nullptr;
    DeleteOSVersionObject(holder);  // nothing held: nothing happens
}

TEST(OSVersionHolder, ThisMachineIsPlainLinux) {
    RVKOperatingSystemVersion* holder = nullptr;
    CreateOSVersionObject(holder);
    EXPECT_EQ(GetOSVersionType(holder), 0);
    DeleteOSVersionObject(holder);
}

TEST(OSVersionObject, VersionTexts) {
    RVKLXOperatingSystemVersion version;
    EXPECT_EQ(version.GetVersionString(), "0.0.0.0-");
    version.m_major = 7;
    version.m_minor = 0;
    version.m_third = 3;
    version.m_fourth = 12;
    version.m_suffix = RVKString("u1", 1);
    EXPECT_EQ(version.GetVersionString(), "7.0.3.12-u1");
    EXPECT_EQ(SetESXVersion(version), "6.5");
    EXPECT_EQ(version.m_esxVersion, "6.5");
}

TEST(RVKMutex, WrappersLockAndUnlock) {
    pthread_mutex_t mutex;
    EXPECT_EQ(RVKMutexInit(&mutex), 0);
    EXPECT_EQ(RVKMutexLock(&mutex), 1);
    // trylock gives EBUSY while the wrapper holds the lock and 0 after RVKMutexUnlock, showing
    // both wrappers act on the mutex. Lock and Unlock return 1; Init and Destroy return 0.
    EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
    EXPECT_EQ(RVKMutexUnlock(&mutex), 1);
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
    RVKMutexUnlock(&mutex);
    EXPECT_EQ(RVKMutexDestroy(&mutex), 0);
}

}  // namespace
