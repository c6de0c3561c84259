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
const char* const RegTypeNames[5] = {"unknown", "string", "expandstring", "integer", "binary"};

namespace {

constexpr char kOdbcIni[] = "SOFTWARE\\ODBC\\ODBC.INI";
constexpr char kDsnListName[] = "ODBC Data Sources";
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

bool IsDsnListName(const std::string& name) { return SameText(name, kDsnListName); }

enum RegType { rtUnknown, rtString, rtExpandString, rtInteger, rtBinary };

RegType RegTypeOf(rtl::IXmlNode* item) {
    if (!item->HasAttr("RegType")) return rtString;
    const std::string value = item->GetAttr("RegType");
    for (int i = 0; i < 5; ++i)
        if (SameText(value, RegTypeNames[i])) return static_cast<RegType>(i);
    std::string allowed;
    for (const char* n : RegTypeNames) allowed += (allowed.empty() ? "" : ", ") + std::string(n);
    throw rtl::EXmlError(
        rtl::Format("Invalid value \"%s\" of attribute \"RegType\"; allowed values: %s", value, allowed));
}

std::string BytesOf(const rtl::Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return std::string();
    return std::string(reinterpret_cast<const char*>(v.RawData()), v.ElementCount() * v.ElementSize());
}

}  // namespace

void CheckDbId(const std::string& dbId) {
    if (dbId.empty()) throw rtl::Exception("Database ID is empty: data sources are looked up only by a non-empty ID");
}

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
    // The list is a sibling of the data-source keys: a data source of its name
    // would write its values into the list and take the whole list with it when deleted.
    if (IsDsnListName(name))
        throw rtl::Exception(rtl::Format("Invalid Data Source name \"%s\": the name of the data-source list is reserved",
                                         name));
}

bool OdbcDriverInstalled(const std::string& driver) {
    rtl::RegistryKey key;
    return key.Open(HKEY_LOCAL_MACHINE, kDriverList, KEY_READ) == ERROR_SUCCESS && key.ValueExists(driver);
}

std::string GetOdbcDriverLibrary(const std::string& driver) {
    if (!OdbcDriverInstalled(driver)) throw rtl::Exception(rtl::Format("ODBC Driver \"%s\" not installed", driver));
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
    // Only the characters are checked here: the base is cut to the limit, an
    // empty base still yields a valid numbered name, and the list's own name
    // counts as taken, as its key normally shows.
    const std::string first = base.substr(0, MaxDsnNameLength);
    if (!first.empty() && !IsDsnListName(first)) CheckDsnName(first);
    TStrArray listed;
    GetOdbcDsnList(kind, listed);
    rtl::RegistryKey dsns;
    if (dsns.Create(RootOf(kind), kOdbcIni, kReadWrite) != ERROR_SUCCESS)
        throw rtl::Exception(rtl::Format("Error create Data Source: can't open regkey \"%s\\%s\"",
                                         RegRootKeyName(RootOf(kind)), kOdbcIni));
    dsns.Flush();

    // The registry compares names ignoring case, so the list is compared the same way.
    auto isFree = [&](const std::string& candidate) {
        if (IsDsnListName(candidate) || dsns.KeyExists(candidate)) return false;
        for (int32_t i = 0; i < listed.Count(); ++i)
            if (SameText(listed.Get(i), candidate)) return false;
        return true;
    };
    if (!first.empty() && isFree(first)) return first;
    for (uint32_t n = 1;; ++n) {
        const std::string suffix = rtl::Format("%.2X", n);
        const std::string candidate = base.substr(0, MaxDsnNameLength - suffix.size()) + suffix;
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

void WriteRegParams(HKEY root, const std::string& key, IXMLParams* params) {
    rtl::RegistryKey reg;
    if (reg.Create(root, key, kReadWrite) != ERROR_SUCCESS)
        throw rtl::Exception(rtl::Format("Can't open registry key \"%s\\%s\" for write", RegRootKeyName(root), key));
    const int32_t count = params->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const auto item = params->GetItemNode(i);
        const RegType type = RegTypeOf(item.get());
        const std::string name = params->GetName(i);
        LONG rc = ERROR_SUCCESS;
        switch (type) {
            case rtUnknown:
                continue;
            case rtString:
                rc = reg.WriteString(name, params->GetStr(i, ""));
                break;
            case rtExpandString:
                rc = reg.WriteExpandString(name, params->GetStr(i, ""));
                break;
            case rtInteger:
                rc = reg.WriteDword(name, static_cast<DWORD>(params->GetInt(i, 0)));
                break;
            case rtBinary:
                rc = reg.WriteBinary(name, BytesOf(params->GetBinary(i)));
                break;
        }
        if (rc != ERROR_SUCCESS)
            throw rtl::Exception(rtl::Format("Can't write registry value \"%s\" of key \"%s\\%s\": %s", name,
                                             RegRootKeyName(root), key, rtl::SysErrorMessage(rc)));
    }
    reg.Close();

    auto regKeys = params->GetNode()->SelectNodes("RegKeys");
    if (regKeys->GetCount() == 0) return;
    auto subKeys = CreateXMLParams(regKeys->GetItem(0), params->GetSchema());
    const int32_t subCount = subKeys->GetCount();
    for (int32_t i = 0; i < subCount; ++i)
        WriteRegParams(root, key + "\\" + subKeys->GetName(i), subKeys->GetParams(i).get());
}

std::string CreateOdbcDsn(const std::string& name, TOdbcDsnKind kind, IXMLParams* params) {
    try {
        CheckDsnName(name);
        const HKEY root = RootOf(kind);
        const std::string key = std::string(kOdbcIni) + "\\" + name;
        rtl::RegistryKey list;
        if (list.Create(root, kDsnList, kReadWrite) != ERROR_SUCCESS)
            throw rtl::Exception(rtl::Format("Can't open registry key \"%s\\%s\"", RegRootKeyName(root), kDsnList));
        if (list.ValueExists(name))
            throw rtl::Exception(rtl::Format("Data Source with name \"%s\" already exists", name));
        // A key left behind by someone else is written into but never removed by a rollback.
        rtl::RegistryKey dsns;
        const bool keyExisted = dsns.Open(root, kOdbcIni, KEY_READ) == ERROR_SUCCESS && dsns.KeyExists(name);
        dsns.Close();
        if (LONG rc = list.WriteString(name, params->GetStr("Driver", "")); rc != ERROR_SUCCESS)
            throw rtl::Exception(rtl::Format("Can't write registry value \"%s\" of key \"%s\\%s\": %s", name,
                                             RegRootKeyName(root), kDsnList, rtl::SysErrorMessage(rc)));
        // Undoes the list entry and the key; the text of a delete that failed, else "".
        auto rollback = [&]() -> std::string {
            std::string failed;
            if (list.ValueExists(name))
                if (LONG rc = list.DeleteValue(name); rc != ERROR_SUCCESS) failed = rtl::SysErrorMessage(rc);
            if (!keyExisted && dsns.Open(root, kOdbcIni, kReadWrite) == ERROR_SUCCESS && dsns.KeyExists(name))
                if (LONG rc = dsns.DeleteKey(name); rc != ERROR_SUCCESS) failed = rtl::SysErrorMessage(rc);
            return failed;
        };
        try {
            auto copy = params->Clone();
            if (copy->Exists("Driver")) copy->SetStr("Driver", GetOdbcDriverLibrary(copy->GetStr("Driver", "")));
            WriteRegParams(root, key, copy.get());
        } catch (...) {
            const std::string failed = rollback();
            rtl::Exception e = rtl::CaughtException();
            if (!failed.empty())
                e.SetMessage(rtl::Format("%s (the data source could not be removed again: %s)", e.Message(), failed));
            throw e;
        }
        return name;
    } catch (...) {
        throw rtl::Exception(
            rtl::Format("Ошибка добавления ODBC DSN (%s): %s", name, rtl::CaughtException().Message()));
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
