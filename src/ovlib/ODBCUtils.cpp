#include "ovlib/ODBCUtils.h"

#include <vector>

#include "ovlib/OvSysUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Registry.h"
#include "rtl/Strings.h"

namespace ovlib {

const HKEY OdbcDsnRootKeys[2] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
const char* const OdbcDsnKindNames[2] = {"System", "User"};

namespace {

constexpr char kOdbcIni[] = "SOFTWARE\\ODBC\\ODBC.INI";
constexpr char kDsnList[] = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr char kOdbcInst[] = "SOFTWARE\\ODBC\\ODBCINST.INI";
constexpr char kDriverList[] = "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers";

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

HKEY RootOf(TOdbcDsnKind kind) { return OdbcDsnRootKeys[static_cast<uint8_t>(kind) & 1]; }

bool SameText(const std::string& a, const std::string& b) { return CompareText(a, b) == 0; }

// A value that cannot be read counts as empty.
std::string ReadStringOrEmpty(const rtl::RegistryKey& key, const std::string& name) {
    std::string value;
    key.ReadString(name, value);
    return value;
}

void CheckDbId(const std::string& dbId) {
    if (dbId.empty()) throw rtl::Exception("Database ID is empty: data sources are looked up only by a non-empty ID");
}

}  // namespace

std::string RegRootKeyName(HKEY root) {
    OV_ASSERT(root != nullptr, "Assertion failure");
    static const char* const names[] = {"HKCR", "HKCU", "HKLM", "HKU", "HKPD", "HKCC", "HKDD"};
    const auto value = reinterpret_cast<uintptr_t>(root);
    if (value >= 0x80000000u && value <= 0x80000006u) return names[value - 0x80000000u];
    return std::string();
}

void CheckDsnName(const std::string& name) {
    if (name.empty()) throw rtl::Exception("Invalid Data Source name: the name is empty");
    if (name.size() > MaxDsnNameLength)
        throw rtl::Exception(rtl::Format("Invalid Data Source name \"%s\": longer than %d characters", name,
                                         static_cast<int>(MaxDsnNameLength)));
    size_t bad = name.find_first_of("[]{}(),;?*=!@\\");
    if (bad != std::string::npos)
        throw rtl::Exception(rtl::Format("Invalid Data Source name \"%s\": the character '%s' is not allowed", name,
                                         name.substr(bad, 1)));
}

bool OdbcDriverInstalled(const std::string& driver) {
    rtl::RegistryKey key;
    return key.Open(HKEY_LOCAL_MACHINE, kDriverList, KEY_READ) == ERROR_SUCCESS && key.ValueExists(driver);
}

std::string GetOdbcDriverLibrary(const std::string& driver) {
    if (!OdbcDriverInstalled(driver))
        throw rtl::Exception(rtl::Format("ODBC Driver \"%s\" not installed", driver));
    rtl::RegistryKey key;
    std::string library;
    if (key.Open(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "\\" + driver, KEY_READ) != ERROR_SUCCESS ||
        key.ReadString("Driver", library) != ERROR_SUCCESS)
        throw rtl::Exception(rtl::Format("Not found ODBC driver information for \"%s\"", driver));
    return library;
}

void GetOdbcDsnList(TOdbcDsnKind kind, TStrArray& list) {
    list.Clear(0);
    rtl::RegistryKey key;
    std::vector<std::string> names;
    if (key.Open(RootOf(kind), kDsnList, KEY_READ) != ERROR_SUCCESS || key.GetValueNames(names) != ERROR_SUCCESS)
        return;
    for (const auto& n : names) list.Add(n);
}

bool OdbcDsnExists(const std::string& name, TOdbcDsnKind kind) {
    rtl::RegistryKey key;
    return key.Open(RootOf(kind), kDsnList, KEY_READ) == ERROR_SUCCESS && key.ValueExists(name);
}

std::string MakeUniqueDsnName(const std::string& base, TOdbcDsnKind kind) {
    // Only the characters are checked here: the base is cut to the limit, and an
    // empty base still yields a valid numbered name.
    if (!base.empty()) CheckDsnName(base.substr(0, MaxDsnNameLength));
    TStrArray listed;
    GetOdbcDsnList(kind, listed);
    rtl::RegistryKey dsns;
    if (dsns.Create(RootOf(kind), kOdbcIni, kReadWrite) != ERROR_SUCCESS)
        throw rtl::Exception(
            rtl::Format("Error create Data Source: can't open regkey \"%s\\%s\"", RegRootKeyName(RootOf(kind)), kOdbcIni));
    dsns.Flush();

    // The registry compares names ignoring case, so the list is compared the same way.
    auto isFree = [&](const std::string& candidate) {
        if (dsns.KeyExists(candidate)) return false;
        for (int32_t i = 0; i < listed.Count(); ++i)
            if (SameText(listed.Get(i), candidate)) return false;
        return true;
    };
    std::string candidate = base.substr(0, MaxDsnNameLength);
    if (!candidate.empty() && isFree(candidate)) return candidate;
    for (uint32_t n = 1;; ++n) {
        const std::string suffix = rtl::Format("%.2X", n);
        candidate = base.substr(0, MaxDsnNameLength - suffix.size()) + suffix;
        if (isFree(candidate)) return candidate;
    }
}

void DeleteOdbcDsn(const std::string& name, TOdbcDsnKind kind) {
    CheckDsnName(name);
    const HKEY root = RootOf(kind);
    rtl::RegistryKey list;
    if (list.Open(root, kDsnList, kReadWrite) != ERROR_SUCCESS)
        throw rtl::Exception(rtl::Format("Can't remove Data Source \"%s\"", name));
    if (!list.ValueExists(name)) throw rtl::Exception(rtl::Format("Data source \"%s\" not exists", name));
    if (LONG rc = list.DeleteValue(name); rc != ERROR_SUCCESS)
        throw rtl::Exception(rtl::Format("Can't remove Data Source \"%s\": %s", name, rtl::SysErrorMessage(rc)));
    rtl::RegistryKey dsns;
    if (dsns.Open(root, kOdbcIni, kReadWrite) == ERROR_SUCCESS && dsns.KeyExists(name)) {
        if (LONG rc = dsns.DeleteKey(name); rc != ERROR_SUCCESS)
            throw rtl::Exception(rtl::Format("Can't remove Data Source \"%s\": %s", name, rtl::SysErrorMessage(rc)));
    }
}

bool FindOdbcDsnByDbId(const std::string& serverName, const std::string& dbId, TOdbcDsnKind kind,
                       std::string& dsnName) {
    CheckDbId(dbId);
    TStrArray listed;
    GetOdbcDsnList(kind, listed);
    for (int32_t i = 0; i < listed.Count(); ++i) {
        const std::string& name = listed.Get(i);
        rtl::RegistryKey key;
        if (name.empty() || key.Open(RootOf(kind), std::string(kOdbcIni) + "\\" + name, KEY_READ) != ERROR_SUCCESS)
            continue;
        const std::string id = ReadStringOrEmpty(key, "OrvellaDBID");
        if (!id.empty() && SameText(id, dbId) && SameText(ReadStringOrEmpty(key, "OrvellaServer"), serverName)) {
            dsnName = name;
            return true;
        }
    }
    return false;
}

void DeleteDbDsns(const std::string& dbId, TOdbcDsnKind kind) {
    CheckDbId(dbId);
    std::string name, previous;
    while (FindOdbcDsnByDbId("", dbId, kind, name)) {
        // Every delete is checked, so the same name can only come back if the
        // registry kept it behind our back; stop instead of spinning.
        if (!previous.empty() && name == previous)
            throw rtl::Exception(rtl::Format("Can't remove Data Source \"%s\"", name));
        DeleteOdbcDsn(name, kind);
        previous = name;
    }
}

}  // namespace ovlib
