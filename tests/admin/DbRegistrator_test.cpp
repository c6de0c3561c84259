#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "AdminTests.h"
#include "admin/OrvellaDbRegistrators.h"
#include "net/SimpleNet.h"
#include "rtl/Exceptions.h"
#include "support/LocalInstall.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using admin::TDbRegistrator;
using admin::TOffLineDbRegistrator;
using admin::TOnLineDbRegistrator;
using admin_tests::CallsOf;
using namespace testing_support;

using admin_tests::InstallLocalServer;
using admin_tests::PasswordAttr;
using admin_tests::PortAttr;
using admin_tests::ServerConfig;

// Programs in other languages call the registrators through their slots.
TEST(DbRegistrator, TheVirtualOperationsKeepTheirSlotOrder) {
    const size_t first = SlotOf(&TDbRegistrator::RegisterDb);
    EXPECT_EQ(first + 1, SlotOf(&TDbRegistrator::UnRegisterDb));
    EXPECT_EQ(first + 2, SlotOf(&TDbRegistrator::UnRegisterDbElement));
}

// The local server installed (its program in the install folder), its
// configuration naming a port where nothing listens and storing a password (or
// none), and no service: it is installed and stopped.
class StoppedLocalServer : public testing::Test {
protected:
    void Install(const std::string& passwordAttr) {
        InstallLocalServer(install, folder, ServerConfig(PortAttr(FreeLoopbackPort()) + " " + passwordAttr));
    }

    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
};

TEST_F(StoppedLocalServer, IsServedOffLineOnlyWithTheStoredPassword) {
    RemoveServerService();
    const std::string wrong = "Ошибка администрирования сервера данных: неверно задан пароль";
    struct Case {
        const char* what;
        std::optional<std::string> stored;  // in "admin-password"; none: no attribute
        std::string given;
        bool offLine;
    };
    const Case cases[] = {
        {"the stored password", "Пароль1", "Пароль1", true},
        {"another case", "Пароль1", "пароль1", false},
        {"a blank more", "Пароль1", "Пароль1 ", false},
        {"an empty one", "Пароль1", "", false},
        {"none stored, none given", std::nullopt, "", true},
        {"none stored, one given", std::nullopt, "Пароль1", false},
        {"an empty one stored", "", "", true},
        {"an empty one stored, one given", "", "Пароль1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.stored ? PasswordAttr(*c.stored) : "");
        admin::TOrvellaServerAdminControl control;
        ASSERT_TRUE(control.GetServerInstalled());
        std::unique_ptr<TDbRegistrator> registrator;
        const std::string message =
            MessageOf<rtl::Exception>([&] { registrator = TDbRegistrator::CreateRegistrator(control, c.given); });
        if (!c.offLine) {
            EXPECT_EQ(wrong, message);
            EXPECT_FALSE(registrator);
            continue;
        }
        auto* offLine = dynamic_cast<TOffLineDbRegistrator*>(registrator.get());
        ASSERT_NE(nullptr, offLine) << message;
        EXPECT_EQ(folder.File("OrvellaServer.cfg"), offLine->Config->FilePath);
    }
}

// A running server is served on-line, whatever is stored: the server checks the
// password itself.
TEST_F(StoppedLocalServer, ARunningServerIsServedOnLine) {
    RemoveServerService();
    standin::StandInServer server;
    admin_tests::ServeModel(server);
    InstallLocalServer(install, folder, ServerConfig(PortAttr(server.Port()) + " " + PasswordAttr("Сохранённый")));
    admin::TOrvellaServerAdminControl control;
    std::unique_ptr<TDbRegistrator> registrator =
        TDbRegistrator::CreateRegistrator(control, admin_tests::kAdminPassword);
    auto* onLine = dynamic_cast<TOnLineDbRegistrator*>(registrator.get());
    ASSERT_NE(nullptr, onLine);
    const auto getAdmin = CallsOf(server, admin_tests::kRootId, 6);
    ASSERT_EQ(1u, getAdmin.size());
    EXPECT_EQ(admin_tests::kAdminPassword, getAdmin[0].payload);
    // The registrator's interfaces are the control's.
    EXPECT_EQ(control.GetServer().get(), onLine->Server.get());
    EXPECT_EQ(control.GetServerAdmin().get(), onLine->Admin.get());
    // A wrong password is the server's refusal.
    EXPECT_EQ("Ошибка сервера:\r\nWrong administrator password",
              MessageOf<net::ERemote>([&] { TDbRegistrator::CreateRegistrator(control, "Сохранённый"); }));
}

// A server that is not installed here (no install key; all users' configuration
// names its port) is started: its stopped service runs afterwards and has the
// database registered.
TEST(DbRegistratorWithService, ANotInstalledServerIsStartedAndServedOnLine) {
    LocalInstall install;
    ServerServiceLock serviceLock;
    TempFolder folder;
    const int port = FreeLoopbackPort();
    install.WriteCommonConfig(ServerConfig(PortAttr(port)));
    StandInOptions options;
    options.password = admin_tests::kAdminPassword;
    options.stateFile = folder.File("state.txt");
    StandInService service(port, options);
    ASSERT_TRUE(service.Installed());
    ASSERT_EQ(static_cast<DWORD>(SERVICE_STOPPED), service.State());

    admin::TOrvellaServerAdminControl control;
    ASSERT_FALSE(control.GetServerInstalled());
    std::unique_ptr<TDbRegistrator> registrator =
        TDbRegistrator::CreateRegistrator(control, admin_tests::kAdminPassword);
    ASSERT_NE(nullptr, dynamic_cast<TOnLineDbRegistrator*>(registrator.get()));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), service.State());
    std::string dbId;
    registrator->RegisterDb(admin_tests::FirstElement(R"(<R><RegisterDb Caption="Служба"><SpatialData>
                                  <Param Name="PATH">C:\Данные</Param></SpatialData></RegisterDb></R>)")
                                .get(),
                            dbId);
    EXPECT_EQ("DB1", dbId);
    standin::AdminState expected;
    expected.databases = {{"DB1", "<DB PATH=\"C:\\Данные\">", "Служба"}};
    EXPECT_EQ(expected, standin::ParseState(ReadFileBytes(options.stateFile)));
}

}  // namespace
