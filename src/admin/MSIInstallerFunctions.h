#pragma once
// The Windows Installer custom actions of the library. Each takes the
// installer's handle and reads its input from "CustomActionData" (whole, cut
// at its first NUL).
//
// A work action returns 0, or sends its failure to the installer log as an
// error record ("Action: " + its name + CR LF + the message) and returns
// 0xFFFFFFFF. A query action sets its property to "Yes" or "No", "Unknown" on
// any failure, and returns 0. No C++ exception leaves an action, and each ends
// the library's waiting threads before it returns, so the installer may free
// and delete its copy of the library at once.
#include <windows.h>
#include <msi.h>

#include <string>

namespace admin {

// Data split at every ";" (empty pieces kept): Request is the first piece,
// Params the others joined with CR LF, each piece cut at its first NUL. Both
// empty for empty Data.
void SplitActionData(std::string Data, std::string& Request, std::string& Params);

// The request of one "RegisterDb" (or "UnRegisterDb") element that the client
// actions hand to the client's registration, values escaped as XML wants them.
std::string ClientDbRegistrationRequest(const std::string& ID, const std::string& Caption);
std::string ClientDbRemovalRequest(const std::string& ID);

// What a failed work action returns.
inline constexpr UINT ActionFailed = 0xFFFFFFFF;

// The running server's indicator window.
inline constexpr const char* ServerIndicatorClass = "CLS:OrVELLA.Server.Indicator";
inline constexpr const char* ServerIndicatorTitle = "WND:OrVELLA.Server.Indicator";

}  // namespace admin

extern "C" {
// Work actions. "CustomActionData" of the batch actions is a request (a file
// name or the XML text) followed by ";"-separated name=value parameters.
UINT __stdcall MSIRegisterLocalServerDbs(MSIHANDLE hInstall);
UINT __stdcall MSIUnRegisterLocalServerDbs(MSIHANDLE hInstall);
// "DbID;AdminPassword": removed off-line from the all-users configuration when
// the server is neither running nor installed and that file exists, else
// through the registrator of the local server.
UINT __stdcall MSIUnRegisterLocalServerDb(MSIHANDLE hInstall);
UINT __stdcall MSIRegisterClientDbs(MSIHANDLE hInstall);
// Returns 0xFFFFFFFF on a failure without sending it to the installer.
UINT __stdcall MSIUnRegisterClientDbs(MSIHANDLE hInstall);
// "ID;Caption" (the caption the ID when absent).
UINT __stdcall MSIRegisterClientDb(MSIHANDLE hInstall);
// "ID", whole.
UINT __stdcall MSIUnRegisterClientDb(MSIHANDLE hInstall);
// "DbID;User" (the user "Администратор" when absent).
UINT __stdcall MSISetClientLogon(MSIHANDLE hInstall);
UINT __stdcall MSIChangeDbIDs(MSIHANDLE hInstall);
// "name=value;..." with Server, Port (3060 when absent or not a number),
// AdminPassword, DbID and LogName.
UINT __stdcall MSIDisableDbLog(MSIHANDLE hInstall);

// Properties set to "Yes", "No" or "Unknown": "OrvellaLocalServerAvailable"
// (the server program is in the install folder), "OrvellaLocalServerIsActive"
// (the local server answers), "OrvellaLocalServerAdminPasswordRequired" (its
// configuration stores an administrator password), "OrvellaLocalClientAvailable"
// (the client program is in the install folder), "OrvellaLocalClientActive"
// (the running client is registered as such).
UINT __stdcall MSILocalServerAvailable(MSIHANDLE hInstall);
UINT __stdcall MSILocalServerIsActive(MSIHANDLE hInstall);
UINT __stdcall MSILocalServerAdminPasswordRequired(MSIHANDLE hInstall);
UINT __stdcall MSILocalClientAvailable(MSIHANDLE hInstall);
UINT __stdcall MSILocalClientActive(MSIHANDLE hInstall);
// "OrvellaIsValidAdminPassword": whether "ORVELLASERVERPASSWORD" (trimmed) is
// the local server's stored administrator password, exactly.
UINT __stdcall MSIIsValidAdminPassword(MSIHANDLE hInstall);
// Posts WM_QUIT to the server's indicator window when there is one; always 0.
UINT __stdcall MSICloseServerIndicator(MSIHANDLE hInstall);
}
