#include "admin/MSIInstallerFunctions.h"

#include <windows.h>

#include <exception>
#include <string_view>
#include <utility>

#include "admin/DbLogsControl.h"
#include "admin/OrvellaClientAdminControls.h"
#include "admin/OrvellaDbRegistrators.h"
#include "admin/OrvellaServerAdminControls.h"
#include "admin/SetupUtils.h"
#include "ovlib/ArrayUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Strings.h"
#include "rtl/Thread.h"
#include "rtl/Xml.h"

namespace admin {

void SplitActionData(std::string Data, std::string& Request, std::string& Params) {
    // One pass, each parameter copied once and the request moved out of Data:
    // the data may run to megabytes.
    Params.clear();
    const size_t requestEnd = rtl::FindChar(Data, ';');
    if (requestEnd != std::string::npos) {
        std::string_view rest = std::string_view(Data).substr(requestEnd + 1);
        for (size_t end = 0;; rest.remove_prefix(end + 1)) {
            end = rest.find(';');
            Params += CutAtNull(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            Params += "\r\n";
        }
        Data.resize(requestEnd);
    }
    TruncateAtNull(Data);
    Request = std::move(Data);
}

std::string ClientDbRegistrationRequest(const std::string& ID, const std::string& Caption) {
    rtl::XmlTextWriter writer;
    writer.BeginElement("Request");
    writer.BeginElement("RegisterDb");
    writer.Attr("ID", ID);
    writer.Attr("Caption", Caption);
    writer.EndElement();
    writer.EndElement();
    return std::string(writer.Text());
}

std::string ClientDbRemovalRequest(const std::string& ID) {
    rtl::XmlTextWriter writer;
    writer.BeginElement("Root");
    writer.BeginElement("UnRegisterDb");
    writer.Attr("ID", ID);
    writer.EndElement();
    writer.EndElement();
    return std::string(writer.Text());
}

namespace {

constexpr char kNeedDbId[] = "Invalid arguments: Need Db identifier";
constexpr int32_t kDefaultPort = 3060;

// The pieces of "CustomActionData" between its ";"; an action that needs a
// database identifier refuses a value without any.
ovlib::TStrArray DbIdPieces(MSIHANDLE hInstall) {
    ovlib::TStrArray pieces;
    pieces.Split(GetCustomActionData(hInstall, ""), ";");
    if (pieces.Count() == 0) throw rtl::Exception(kNeedDbId);
    return pieces;
}

// Piece index cut at its first NUL, or fallback when there is no such piece.
std::string PieceOr(const ovlib::TStrArray& pieces, int32_t index, const std::string& fallback) {
    return index < pieces.Count() ? CutAtNull(pieces.Get(index)) : fallback;
}

// The failure being handled sent to the installer under the action's name. Ours
// and the language's carry their own text; anything else is named as such.
void ReportCaught(MSIHANDLE hInstall, const char* name) noexcept {
    try {
        try {
            std::rethrow_exception(rtl::CaughtFailure());
        } catch (const std::exception& e) {
            ReportMsiError(hInstall, name, e, ActionFailed);
        } catch (...) {
            ReportMsiError(hInstall, name, rtl::Exception("Unknown exception"), ActionFailed);
        }
    } catch (...) {  // no memory left even for the record
    }
}

// The common shape of a work action: 0, or the failure reported (when asked)
// and ActionFailed.
template <class Work>
UINT WorkAction(MSIHANDLE hInstall, const char* name, bool report, Work work) noexcept {
    UINT result = 0;
    try {
        work(hInstall);
    } catch (...) {
        result = ActionFailed;
        if (report) ReportCaught(hInstall, name);
    }
    rtl::EndWaitingThreads();
    return result;
}

// A batch over "CustomActionData" split into the request and its parameters.
UINT BatchAction(MSIHANDLE hInstall, const char* name, bool report,
                 void (*batch)(const std::string&, const std::string&)) noexcept {
    return WorkAction(hInstall, name, report, [batch](MSIHANDLE h) {
        std::string request, params;
        SplitActionData(GetCustomActionData(h, ""), request, params);
        batch(request, params);
    });
}

// A query's answer in its property: "Yes" or "No", "Unknown" when asking failed.
// Always 0.
UINT QueryAction(MSIHANDLE hInstall, const char* property, bool (*ask)(MSIHANDLE)) noexcept {
    const char* answer = "Unknown";
    try {
        answer = ask(hInstall) ? "Yes" : "No";
    } catch (...) {
    }
    try {
        SetMsiProperty(hInstall, property, answer);
    } catch (...) {  // no memory left even for the property's name
    }
    rtl::EndWaitingThreads();
    return 0;
}

}  // namespace

}  // namespace admin

using admin::BatchAction;
using admin::QueryAction;
using admin::TDbRegistrator;
using admin::WorkAction;
using admin::TOrvellaClientAdminControl;
using admin::TOrvellaServerAdminControl;

extern "C" UINT __stdcall MSIRegisterLocalServerDbs(MSIHANDLE hInstall) {
    return BatchAction(hInstall, "MSIRegisterLocalServerDbs", true, &TDbRegistrator::RegisterLocalServerDbs);
}

// Its records have always carried this spelling of the name.
extern "C" UINT __stdcall MSIUnRegisterLocalServerDbs(MSIHANDLE hInstall) {
    return BatchAction(hInstall, "MSIUnregisterLocalServerDbs", true, &TDbRegistrator::UnRegisterLocalServerDbs);
}

extern "C" UINT __stdcall MSIUnRegisterLocalServerDb(MSIHANDLE hInstall) {
    return WorkAction(hInstall, "MSIUnRegisterLocalServerDb", true, [](MSIHANDLE h) {
        const ovlib::TStrArray pieces = admin::DbIdPieces(h);
        const std::string dbId = admin::PieceOr(pieces, 0, "");
        const std::string password = admin::PieceOr(pieces, 1, "");
        TOrvellaServerAdminControl control;
        // Without a server here, an entry may still wait in the all-users
        // configuration for a server to come.
        if (!control.GetActive() && !control.GetServerInstalled()) {
            admin::TOffLineDbRegistrator offLine("");
            if (offLine.ConfigExists()) {
                offLine.UnRegisterDb(dbId);
                return;
            }
        }
        TDbRegistrator::CreateRegistrator(control, password)->UnRegisterDb(dbId);
    });
}

extern "C" UINT __stdcall MSIRegisterClientDbs(MSIHANDLE hInstall) {
    return BatchAction(hInstall, "MSIRegisterClientDbs", true, &TDbRegistrator::RegisterClientDbs);
}

extern "C" UINT __stdcall MSIUnRegisterClientDbs(MSIHANDLE hInstall) {
    return BatchAction(hInstall, "MSIUnRegisterClientDbs", false, &TDbRegistrator::UnRegisterClientDbs);
}

extern "C" UINT __stdcall MSIRegisterClientDb(MSIHANDLE hInstall) {
    return WorkAction(hInstall, "MSIRegisterClientDb", true, [](MSIHANDLE h) {
        const ovlib::TStrArray pieces = admin::DbIdPieces(h);
        const std::string id = admin::PieceOr(pieces, 0, "");
        TDbRegistrator::RegisterClientDbs(admin::ClientDbRegistrationRequest(id, admin::PieceOr(pieces, 1, id)), "");
    });
}

extern "C" UINT __stdcall MSIUnRegisterClientDb(MSIHANDLE hInstall) {
    return WorkAction(hInstall, "MSIUnRegisterClientDb", true, [](MSIHANDLE h) {
        TDbRegistrator::UnRegisterClientDbs(admin::ClientDbRemovalRequest(admin::GetCustomActionData(h, "")), "");
    });
}

extern "C" UINT __stdcall MSISetClientLogon(MSIHANDLE hInstall) {
    return WorkAction(hInstall, "MSISetClientLogon", true, [](MSIHANDLE h) {
        const ovlib::TStrArray pieces = admin::DbIdPieces(h);
        TDbRegistrator::SetClientLogon(admin::PieceOr(pieces, 0, ""), admin::PieceOr(pieces, 1, "Администратор"));
    });
}

extern "C" UINT __stdcall MSIChangeDbIDs(MSIHANDLE hInstall) {
    return BatchAction(hInstall, "MSIChangeDbIDs", true, &TDbRegistrator::ChangeDbIDs);
}

extern "C" UINT __stdcall MSIDisableDbLog(MSIHANDLE hInstall) {
    return WorkAction(hInstall, "MSIDisableDbLog", true, [](MSIHANDLE h) {
        ovlib::TStrDictionary values;
        values.SetText(admin::GetCustomActionData(h, ""), ";");
        int32_t port = 0;
        if (!rtl::TryStrToInt(values.ValueOf("Port", ""), port)) port = admin::kDefaultPort;
        TOrvellaServerAdminControl control;
        control.SetServerName(values.ValueOf("Server", ""));
        control.SetPort(port);
        admin::CreateLogsControl(control, values.ValueOf("AdminPassword", ""))
            ->DisableLog(values.ValueOf("DbID", ""), values.ValueOf("LogName", ""));
    });
}

extern "C" UINT __stdcall MSILocalServerAvailable(MSIHANDLE hInstall) {
    return QueryAction(hInstall, "OrvellaLocalServerAvailable",
                       [](MSIHANDLE) { return TOrvellaServerAdminControl().GetServerInstalled(); });
}

extern "C" UINT __stdcall MSILocalServerIsActive(MSIHANDLE hInstall) {
    return QueryAction(hInstall, "OrvellaLocalServerIsActive",
                       [](MSIHANDLE) { return TOrvellaServerAdminControl().GetActive(); });
}

extern "C" UINT __stdcall MSILocalServerAdminPasswordRequired(MSIHANDLE hInstall) {
    return QueryAction(hInstall, "OrvellaLocalServerAdminPasswordRequired",
                       [](MSIHANDLE) { return !TOrvellaServerAdminControl().GetAdminPassword().empty(); });
}

extern "C" UINT __stdcall MSILocalClientAvailable(MSIHANDLE hInstall) {
    return QueryAction(hInstall, "OrvellaLocalClientAvailable",
                       [](MSIHANDLE) { return TOrvellaClientAdminControl().GetAvailable(); });
}

extern "C" UINT __stdcall MSILocalClientActive(MSIHANDLE hInstall) {
    return QueryAction(hInstall, "OrvellaLocalClientActive",
                       [](MSIHANDLE) { return TOrvellaClientAdminControl().GetActive(); });
}

extern "C" UINT __stdcall MSIIsValidAdminPassword(MSIHANDLE hInstall) {
    return QueryAction(hInstall, "OrvellaIsValidAdminPassword", [](MSIHANDLE h) {
        TOrvellaServerAdminControl control;
        return control.GetAdminPassword() == admin::GetMsiProperty(h, "ORVELLASERVERPASSWORD");
    });
}

extern "C" UINT __stdcall MSICloseServerIndicator(MSIHANDLE) {
    if (HWND indicator = FindWindowA(admin::ServerIndicatorClass, admin::ServerIndicatorTitle))
        PostMessageA(indicator, WM_QUIT, 0, 0);
    rtl::EndWaitingThreads();
    return 0;
}
