#include "admin/OrvellaClientAdminControls.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>
#include <thread>

#include "ovlib/RefObjects.h"
#include "support/ClientStandIn.h"
#include "support/LocalInstall.h"
#include "support/TestUtils.h"

using admin::TOrvellaClientAdminControl;
using ovlib::TConfigLocation;
using namespace testing_support;

namespace {

constexpr const char* CommonClientConfig = "C:\\ProgramData\\Kestrava\\Orvella\\Orvella.cfg";

// The answer of GetActive on a thread of its own, with COM started there as asked
// (COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED) or not at all (-1).
bool ActiveOnThread(const TOrvellaClientAdminControl& control, int apartment) {
    bool active = true;
    std::thread([&] {
        const bool com = apartment >= 0 && SUCCEEDED(CoInitializeEx(nullptr, static_cast<DWORD>(apartment)));
        if (apartment >= 0 && !com) ADD_FAILURE() << "COM did not start on the thread";
        active = control.GetActive();
        if (com) CoUninitialize();
    }).join();
    return active;
}

TEST(ClientAdminControlLocalInfo, ComesFromTheInstallKeyAndTheClientsProgram) {
    enum Key { NoKey, EmptyKey, FolderKey };
    struct Case {
        const char* what;
        Key key;
        bool program;        // the stand-in client copied in as Orvella.exe
        bool programFolder;  // a folder named Orvella.exe
        bool folderConfig;   // an Orvella.cfg in the install folder
        bool available;
        bool rootFolder;  // the install folder, else empty
    } cases[] = {
        {"no key", NoKey, false, false, false, false, false},
        {"a key without RootFolder", EmptyKey, true, false, true, false, false},
        {"a key, no Orvella.exe", FolderKey, false, false, false, false, true},
        {"a key, a folder named Orvella.exe", FolderKey, false, true, false, false, true},
        {"a key and Orvella.exe", FolderKey, true, false, false, true, true},
        {"a key, Orvella.exe and the folder's Orvella.cfg", FolderKey, true, false, true, true, true},
        {"a key and the folder's Orvella.cfg, no Orvella.exe", FolderKey, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalInstall install;
        TempFolder folder;
        if (c.key == EmptyKey) install.WriteEmptyKey();
        if (c.key == FolderKey) install.WriteKey(folder.Path());
        if (c.program) install.PutClientProgram(folder.Path());
        if (c.programFolder) {
            ASSERT_TRUE(CreateDirectoryA(folder.File("Orvella.exe").c_str(), nullptr));
        }
        if (c.folderConfig) WriteFileBytes(folder.File("Orvella.cfg"), "<config/>");

        TOrvellaClientAdminControl control;
        EXPECT_FALSE(control.Loaded());
        EXPECT_EQ(control.GetAvailable(), c.available);
        EXPECT_TRUE(control.Loaded());
        EXPECT_EQ(control.ClientInstalled(), c.available);
        EXPECT_EQ(control.RootFolder(), c.rootFolder ? folder.Path() : "");
        ovlib::TProgConfig* config = control.GetConfig();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->Name, "Orvella");
        EXPECT_TRUE(config->Common);
        // The install folder's file when it is there, else all users' (also for an empty folder).
        const bool inFolder = c.rootFolder && c.folderConfig;
        EXPECT_EQ(config->FilePath, inFolder ? folder.File("Orvella.cfg") : std::string(CommonClientConfig));
        EXPECT_EQ(config->Location, inFolder ? TConfigLocation::Folder : TConfigLocation::CommonAppData);
    }
}

TEST(ClientAdminControlLocalInfo, IsLoadedOnceAndTheConfigurationGoesWithTheControl) {
    LocalInstall install;
    TempFolder folder;
    install.WriteKey(folder.Path());
    install.WriteCommonClientConfig("<config><database id=\"db0\"/></config>");
    const size_t configs = ovlib::RefObjectInstances("TProgConfig").size();
    const size_t elements = ovlib::RefObjectInstances("TConfigElement").size();
    {
        TOrvellaClientAdminControl control;
        ovlib::TProgConfig* config = control.GetConfig();
        EXPECT_FALSE(control.GetAvailable());
        EXPECT_EQ(ovlib::RefObjectInstances("TProgConfig").size(), configs + 1);

        // What changes afterwards is not seen by this control.
        install.PutClientProgram(folder.Path());
        install.RemoveKey();
        control.LoadLocalInfo();
        EXPECT_FALSE(control.GetAvailable());
        EXPECT_EQ(control.RootFolder(), folder.Path());
        EXPECT_EQ(control.GetConfig(), config);
        EXPECT_EQ(ovlib::RefObjectInstances("TProgConfig").size(), configs + 1);

        // The configuration is all users' file, read and saved.
        config->Update([&] {
            ASSERT_EQ(config->GetRoot()->ChildCount(), 1);
            EXPECT_EQ(config->GetRoot()->Child(0)->GetAttrRaw("id"), "db0");
            config->GetRoot()->AddChild("logon")->SetAttrString("id", "db1");
        });
        const std::string saved = ReadFileBytes(CommonClientConfig);
        EXPECT_NE(saved.find("<database id=\"db0\">"), std::string::npos) << saved;
        EXPECT_NE(saved.find("<logon id=\"db1\">"), std::string::npos) << saved;
        EXPECT_GT(ovlib::RefObjectInstances("TConfigElement").size(), elements);
    }
    EXPECT_EQ(ovlib::RefObjectInstances("TProgConfig").size(), configs);
    EXPECT_EQ(ovlib::RefObjectInstances("TConfigElement").size(), elements);

    // A new control sees the installation as it is now.
    TOrvellaClientAdminControl control;
    EXPECT_FALSE(control.GetAvailable());
    EXPECT_EQ(control.RootFolder(), "");
    install.WriteKey(folder.Path());
    TOrvellaClientAdminControl again;
    EXPECT_TRUE(again.GetAvailable());
}

// The running client is the program in the install folder, the stand-in copied
// there. A stand-in whose object is still referenced from here when it stops
// ends with an exit code that fails the test: each answer lets its reference go.
TEST(ClientAdminControlActivity, IsTheClientsRegistrationInTheRunningObjectTable) {
    LocalInstall install;
    TempFolder folder;
    install.WriteKey(folder.Path());
    const std::string program = install.PutClientProgram(folder.Path());
    ComApartment com;
    TOrvellaClientAdminControl control;

    EXPECT_FALSE(control.GetActive());
    {
        RunningClient client(program);
        ASSERT_TRUE(client.Running());
        EXPECT_TRUE(control.GetActive());
        EXPECT_TRUE(control.GetActive());
        EXPECT_FALSE(control.Loaded());

        struct Case {
            const char* what;
            int apartment;
            bool active;
        } cases[] = {
            {"a thread without COM", -1, false},
            {"a single-threaded apartment", COINIT_APARTMENTTHREADED, true},
            {"the multi-threaded apartment", COINIT_MULTITHREADED, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(ActiveOnThread(control, c.apartment), c.active);
        }
        client.Stop();
        EXPECT_FALSE(control.GetActive());
    }
    EXPECT_FALSE(control.GetActive());
    EXPECT_FALSE(control.Loaded());

    // Started again: found again.
    RunningClient client(program);
    ASSERT_TRUE(client.Running());
    EXPECT_TRUE(control.GetActive());
}

}  // namespace
