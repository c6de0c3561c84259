#pragma once
// Thin helpers over msi.dll for the installer's custom actions: reading and
// setting installer properties, reading "CustomActionData", and sending an error
// to the installer log. All text is 8-bit in the ANSI code page. No helper raises
// for an installer failure: an unreadable property reads as empty, a failed set
// or message is ignored.
#include <windows.h>
#include <msi.h>

#include <exception>
#include <string>
#include <string_view>

namespace admin {

// The property's value trimmed of leading and trailing blanks and control
// characters; empty when it cannot be read (a bad handle, for one).
std::string GetMsiProperty(MSIHANDLE hInstall, const std::string& Name);
// GetMsiProperty, or Default when that is empty.
std::string GetMsiPropertyDef(MSIHANDLE hInstall, const std::string& Name, const std::string& Default);
// "CustomActionData" (Default when empty), cut at its first NUL.
std::string GetCustomActionData(MSIHANDLE hInstall, const std::string& Default);
// Sets the property; a failure is ignored.
void SetMsiProperty(MSIHANDLE hInstall, const std::string& Name, const std::string& Value);
// The characters of S before its first NUL; all of S when it holds none.
std::string CutAtNull(std::string_view S);
// CutAtNull in place, for values too large to copy.
void TruncateAtNull(std::string& S);
// Sends an error record to the installer: its template "Action: " + ActionName +
// CR LF + E's message (which the installer formats, so "[Name]" becomes the
// property's value) and the integer 1 in field 1. Returns Code.
UINT ReportMsiError(MSIHANDLE hInstall, const std::string& ActionName, const std::exception& E, UINT Code);

}  // namespace admin
