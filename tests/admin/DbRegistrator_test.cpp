#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "AdminTests.h"
#include "admin/OrvellaDbRegistrators.h"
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

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

// Programs in other languages call the registrators through their slots.
TEST(DbRegistrator, TheVirtualOperationsKeepTheirSlotOrder) {
    // Only the distance from the first slot is checked: the three may move together, but a virtual
    // method inserted between them fails the test.
    const size_t first = SlotOf(&TDbRegistrator::RegisterDb);
    EXPECT_EQ(first + 1, SlotOf(&TDbRegistrator::UnRegisterDb));
    EXPECT_EQ(first + 2, SlotOf(&TDbRegistrator::UnRegisterDbElement));
}

// The local server installed (its program in the install folder), its
// configuration naming a port where nothing listens and storing a password (or
// none), and no service: it is installed and stopped.
class StoppedLocalServer : public testing::Test {
protected:
    // passwordAttr is a whole attribute, name and quotes included, or empty; it goes into the XML
    // without escaping.
    void Install(const std::string& passwordAttr) {
        install.WriteKey(folder.Path());
        // An empty file is enough, since GetServerInstalled is expected to be true with it.
        WriteFileBytes(folder.File("OrvellaServer.exe"), "");
        WriteFileBytes(folder.File("OrvellaServer.cfg"), std::string(kDecl) + "<config port=\"" +
                                                             std::to_string(FreeLoopbackPort()) + "\" " +
                                                             passwordAttr + "/>");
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
    // Each stored state is paired with an accepted and a refused password. The comparison is
    // exact: letter case and a trailing blank both count.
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
        Install(c.stored ? "admin-password=\"" + ScrambledHex(*c.stored, static_cast<int>(c.stored->size())) + "\""
                         : "");
        // Built anew in each pass and after Install, so that it meets this case's configuration
        // and not the previous one's.
        admin::TOrvellaServerAdminControl control;
        ASSERT_TRUE(control.GetServerInstalled());
        std::unique_ptr<TDbRegistrator> registrator;
        // The registrator is declared outside the lambda so that it outlives the call; when the
        // factory throws, the assignment never happens and it stays null.
        const std::string message =
            MessageOf<rtl::Exception>([&] { registrator = TDbRegistrator::CreateRegistrator(control, c.given); });
        if (!c.offLine) {
            EXPECT_EQ(wrong, message);
            EXPECT_FALSE(registrator);
            continue;
        }
        // The cast gives null both for an empty pointer and for another registrator class, so one
        // assertion covers both.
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
    server.AddObject("OrvellaServer", 1);
    server.OnCommand(1, 7).Data(std::string(1, '\1')).End();
    server.OnCommand(1, 6).Data(standin::ByteWriter().I32(2).Str()).End();
    install.WriteKey(folder.Path());
    WriteFileBytes(folder.File("OrvellaServer.exe"), "");
    WriteFileBytes(folder.File("OrvellaServer.cfg"),
                   std::string(kDecl) + "<config port=\"" + std::to_string(server.Port()) + "\" admin-password=\"" +
                       ScrambledHex("Пароль1", 7) + "\"/>");
    admin::TOrvellaServerAdminControl control;
    // The password differs from the stored one and would be refused off-line, so getting a
    // registrator shows that no local comparison stood in the way.
    std::unique_ptr<TDbRegistrator> registrator = TDbRegistrator::CreateRegistrator(control, "Другой");
    auto* onLine = dynamic_cast<TOnLineDbRegistrator*>(registrator.get());
    ASSERT_NE(nullptr, onLine);
    const auto getAdmin = CallsOf(server, 1, 6);
    // Must stop the test on failure, as the next line indexes the first call.
    ASSERT_EQ(1u, getAdmin.size());
    EXPECT_EQ("Другой", getAdmin[0].payload);
    // The registrator's interfaces are the control's.
    EXPECT_EQ(control.GetServer().get(), onLine->Server.get());
    EXPECT_EQ(control.GetServerAdmin().get(), onLine->Admin.get());
}

}  // namespace
