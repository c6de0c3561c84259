#pragma once
// What the administration tests share: the stand-in's journal by command,
// request elements and the data sources they ask for.
#include <cstdint>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "rtl/Xml.h"
#include "support/StandInServer.h"

namespace admin_tests {

// The calls journalled for one object and command, in order.
inline std::vector<standin::JournalEntry> CallsOf(const standin::StandInServer& server, int32_t receiver,
                                                  int32_t command) {
    std::vector<standin::JournalEntry> calls;
    for (const standin::JournalEntry& e : server.Journal())
        if (e.what == standin::JournalEntry::Call && e.receiver == receiver && e.command == command)
            calls.push_back(e);
    return calls;
}

// The first "RegisterDb" (or "UnRegisterDb") element of a request.
inline rtl::ComPtr<rtl::IXmlNode> FirstElement(const std::string& request, const std::string& params = "",
                                               const char* name = "RegisterDb") {
    auto doc = admin::TDbRegistrator::LoadRequest(request, params);
    return doc->GetDocumentElement()->SelectNodes(name)->GetItem(0);
}

// A "RegisterDb" element of one spatial parameter and a "SemData" whose "ODBC
// DSN" asks for the data source %DSN% of the driver %DRIVER%.
inline constexpr char kDsnRequest[] = R"(<Request><RegisterDb ID="%ID%" Caption="Карты">
  <SpatialData><Param Name="PATH">C:\Данные</Param></SpatialData>
  <SemData Driver="Orvella ODBC">
    <Param Name="ODBC DSN">%DSN%<Param Name="Driver">%DRIVER%</Param><Param Name="Server">main</Param></Param>
    <Param Name="Scheme">geo</Param>
  </SemData>
</RegisterDb></Request>)";

// The parameter text of kDsnRequest.
inline std::string DsnParams(const std::string& id, const std::string& dsn, const std::string& driver) {
    return "ID=" + id + "\r\nDSN=" + dsn + "\r\nDRIVER=" + driver;
}

}  // namespace admin_tests
