#pragma once
// What the administration tests share: the stand-in's journal by command,
// request elements and the data sources they ask for.
#include <cstdint>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "rtl/Xml.h"
#include "support/LocalInstall.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace admin_tests {

// ---- the local installation -----------------------------------------------------

using testing_support::PasswordAttr;
using testing_support::PortAttr;
using testing_support::ServerConfig;

// The local server installed in folder: the install key naming it, the server
// program and the configuration config.
inline void InstallLocalServer(testing_support::LocalInstall& install, const testing_support::TempFolder& folder,
                               const std::string& config) {
    install.WriteKey(folder.Path());
    testing_support::WriteFileBytes(folder.File("OrvellaServer.exe"), "");
    testing_support::WriteFileBytes(folder.File("OrvellaServer.cfg"), config);
}

// ---- the stand-in -----------------------------------------------------------------

// The ids of the stand-in's root and administration objects, and the password
// its administration model asks for.
inline constexpr int32_t kRootId = 1, kAdminId = 2;
inline const std::string kAdminPassword = "Пароль1";

inline void ServeModel(standin::StandInServer& server) {
    server.ServeAdministration(kRootId, kAdminId);
    server.SetAdminPassword(kAdminPassword);
}

// The calls journalled for one object and command, in order.
inline std::vector<standin::JournalEntry> CallsOf(const standin::StandInServer& server, int32_t receiver,
                                                  int32_t command) {
    std::vector<standin::JournalEntry> calls;
    for (const standin::JournalEntry& e : server.Journal())
        if (e.what == standin::JournalEntry::Call && e.receiver == receiver && e.command == command)
            calls.push_back(e);
    return calls;
}

// ---- requests -----------------------------------------------------------------

// The first "RegisterDb" (or "UnRegisterDb") element of a request.
inline rtl::ComPtr<rtl::IXmlNode> FirstElement(const std::string& request, const std::string& params = "",
                                               const char* name = "RegisterDb") {
    auto doc = admin::TDbRegistrator::LoadRequest(request, params);
    return doc->GetDocumentElement()->SelectNodes(name)->GetItem(0);
}

// A "RegisterDb" element of one spatial parameter and a "SemData" whose "ODBC
// DSN" asks for the data source %DSN% of the driver %DRIVER%.
// It gives "AdminPassword" as %PASSWORD%.
inline constexpr char kDsnRequest[] = R"(<Request><RegisterDb ID="%ID%" Caption="Карты" AdminPassword="%PASSWORD%">
  <SpatialData><Param Name="PATH">C:\Данные</Param></SpatialData>
  <SemData Driver="Orvella ODBC">
    <Param Name="ODBC DSN">%DSN%<Param Name="Driver">%DRIVER%</Param><Param Name="Server">main</Param></Param>
    <Param Name="Scheme">geo</Param>
  </SemData>
</RegisterDb></Request>)";

// The parameter text of kDsnRequest.
inline std::string DsnParams(const std::string& id, const std::string& dsn, const std::string& driver,
                             const std::string& password = "") {
    return "ID=" + id + "\r\nDSN=" + dsn + "\r\nDRIVER=" + driver + "\r\nPASSWORD=" + password;
}

}  // namespace admin_tests
