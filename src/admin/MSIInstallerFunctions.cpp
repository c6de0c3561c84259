#include "admin/MSIInstallerFunctions.h"

#include <windows.h>

#include "admin/OrvellaClientAdminControls.h"
#include "admin/OrvellaServerAdminControls.h"
#include "admin/SetupUtils.h"
#include "ovlib/ArrayUtils.h"
#include "rtl/Thread.h"

namespace admin {

void SplitActionData(const std::string& Data, std::string& Request, std::string& Params) {
    Request.clear();
    Params.clear();
    ovlib::TStrArray pieces;
    pieces.Split(Data, ";");
    if (pieces.Count() == 0) return;
    Request = CutAtNull(pieces.Get(0));
    for (int32_t i = 1; i < pieces.Count(); ++i) {
        if (i > 1) Params += "\r\n";
        Params += CutAtNull(pieces.Get(i));
    }
}

namespace {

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

using admin::QueryAction;
using admin::TOrvellaClientAdminControl;
using admin::TOrvellaServerAdminControl;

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
