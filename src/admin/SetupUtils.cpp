#include "admin/SetupUtils.h"

#include <msiquery.h>

#include <algorithm>

#include "rtl/Handles.h"
#include "rtl/Strings.h"

namespace admin {

namespace {

// A value that grows between two reads is read again, but not for ever.
constexpr int MaxPropertyReads = 4;

}  // namespace

std::string GetMsiProperty(MSIHANDLE hInstall, const std::string& Name) {
    // The probe's size is trusted only when the installer answered the question;
    // a bad handle leaves it as it was and must not size any buffer.
    char probe[1] = {};
    DWORD length = 0;
    UINT rc = MsiGetPropertyA(hInstall, Name.c_str(), probe, &length);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return {};
    std::string value;
    for (int read = 0; read < MaxPropertyReads; ++read) {
        value.assign(static_cast<size_t>(length) + 1, '\0');  // room for the NUL
        DWORD size = static_cast<DWORD>(value.size());
        rc = MsiGetPropertyA(hInstall, Name.c_str(), value.data(), &size);
        if (rc == ERROR_SUCCESS) {
            // The answered length may not exceed what the buffer holds.
            value.resize(std::min<size_t>(size, length));
            // Trimmed in place: a value may be large.
            const std::string_view kept = rtl::Trim(value);
            const size_t start = static_cast<size_t>(kept.data() - value.data());
            value.resize(start + kept.size());
            value.erase(0, start);
            return value;
        }
        if (rc != ERROR_MORE_DATA) return {};
        length = size;
    }
    return {};
}

std::string GetMsiPropertyDef(MSIHANDLE hInstall, const std::string& Name, const std::string& Default) {
    std::string value = GetMsiProperty(hInstall, Name);
    if (value.empty()) return Default;
    return value;
}

std::string GetCustomActionData(MSIHANDLE hInstall, const std::string& Default) {
    std::string value = GetMsiPropertyDef(hInstall, "CustomActionData", Default);
    TruncateAtNull(value);
    return value;
}

void SetMsiProperty(MSIHANDLE hInstall, const std::string& Name, const std::string& Value) {
    MsiSetPropertyA(hInstall, Name.c_str(), Value.c_str());
}

std::string CutAtNull(std::string_view S) { return std::string(S.substr(0, S.find('\0'))); }

void TruncateAtNull(std::string& S) {
    if (const size_t nul = rtl::FindChar(S, '\0'); nul != std::string::npos) S.resize(nul);
}

UINT ReportMsiError(MSIHANDLE hInstall, const std::string& ActionName, const std::exception& E, UINT Code) {
    rtl::unique_msihandle record(MsiCreateRecord(2));
    std::string text = "Action: " + ActionName + "\r\n" + E.what();
    MsiRecordSetStringA(record.get(), 0, text.c_str());
    MsiRecordSetInteger(record.get(), 1, 1);
    MsiProcessMessage(hInstall, INSTALLMESSAGE_ERROR, record.get());
    return Code;
}

}  // namespace admin
