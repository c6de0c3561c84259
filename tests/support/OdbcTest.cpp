#include "support/OdbcTest.h"

#include <algorithm>
#include <stdexcept>

#include "rtl/Format.h"
#include "rtl/Registry.h"

namespace testing_support {

using ovlib::TOdbcDsnKind;

std::map<std::string, std::string> RegQuery(const std::string& key) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    rtl::unique_handle read, write;
    if (!CreatePipe(read.put(), write.put(), &sa, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = write.get();
    std::string command = "reg.exe query \"" + key + "\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("CreateProcess reg.exe");
    rtl::unique_handle process(pi.hProcess), thread(pi.hThread);
    write.reset();
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    WaitForSingleObject(process.get(), INFINITE);

    // Value lines are "    <name>    <type>    <data>"; the key's own line and sub-key lines start without blanks.
    std::map<std::string, std::string> values;
    size_t from = 0;
    while (from < out.size()) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("    ", 0) != 0) continue;
        line = line.substr(4);
        size_t typeAt = line.find("    REG_");
        if (typeAt == std::string::npos) continue;
        std::string rest = line.substr(typeAt + 4);
        size_t dataAt = rest.find("    ");
        std::string value = dataAt == std::string::npos ? rest : rest.substr(0, dataAt) + " " + rest.substr(dataAt + 4);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        values[line.substr(0, typeAt)] = value;
    }
    return values;
}

DsnSnapshot TakeDsnSnapshot(TOdbcDsnKind kind) {
    DsnSnapshot snapshot;
    rtl::RegistryKey key;
    std::vector<std::string> names;
    if (key.Open(RootOf(kind), kDsnList) == ERROR_SUCCESS && key.GetValueNames(names) == ERROR_SUCCESS)
        for (const auto& n : names) key.ReadString(n, snapshot.listed[n]);
    if (key.Open(RootOf(kind), kOdbcIni) == ERROR_SUCCESS) key.GetKeyNames(snapshot.keys);
    std::sort(snapshot.keys.begin(), snapshot.keys.end());
    return snapshot;
}

std::string ToString(const DsnSnapshot& snapshot) {
    std::string out;
    for (const auto& [name, driver] : snapshot.listed) out += name + "=" + driver + ", ";
    out += "keys:";
    for (const auto& k : snapshot.keys) out += " " + k;
    return out;
}

void OdbcTest::SetUp() {
    odbcKeys_.reset(CreateMutexA(nullptr, FALSE, "OrvellaAdminControls.Tests.OdbcKeys"));
    ASSERT_TRUE(odbcKeys_);
    const DWORD wait = WaitForSingleObject(odbcKeys_.get(), 60000);
    ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) << wait;
    owned_ = true;
    tag_ = rtl::Format("Ov%X_", GetCurrentProcessId());
    driver_ = "Ov Test Driver " + tag_;
    rtl::RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDriverList));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(driver_, "Installed"));
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "\\" + driver_));
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString("Driver", "C:\\windows\\system32\\ovtestdrv.dll"));
}

void OdbcTest::TearDown() {
    for (TOdbcDsnKind kind : {TOdbcDsnKind::System, TOdbcDsnKind::User}) {
        rtl::RegistryKey key;
        std::vector<std::string> names;
        if (key.Open(RootOf(kind), kDsnList, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
            key.GetValueNames(names) == ERROR_SUCCESS)
            for (const auto& n : names)
                if (Mine(n)) key.DeleteValue(n);
        if (key.Open(RootOf(kind), kOdbcIni, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
            key.GetKeyNames(names) == ERROR_SUCCESS)
            for (const auto& n : names)
                if (Mine(n)) key.DeleteKey(n);
    }
    rtl::RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kDriverList, KEY_ALL_ACCESS) == ERROR_SUCCESS) key.DeleteValue(driver_);
    if (key.Open(HKEY_LOCAL_MACHINE, kOdbcInst, KEY_ALL_ACCESS) == ERROR_SUCCESS) key.DeleteKey(driver_);
    if (owned_) ReleaseMutex(odbcKeys_.get());
}

bool OdbcTest::Mine(const std::string& name) const {
    return name.size() >= tag_.size() &&
           CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name.data(), static_cast<int>(tag_.size()), tag_.data(),
                          static_cast<int>(tag_.size())) == CSTR_EQUAL;
}

void OdbcTest::WriteDsn(TOdbcDsnKind kind, const std::string& name,
                        std::vector<std::pair<std::string, std::string>> values, bool listed) {
    rtl::RegistryKey key;
    if (listed) {
        ASSERT_EQ(ERROR_SUCCESS, key.Create(RootOf(kind), kDsnList));
        ASSERT_EQ(ERROR_SUCCESS, key.WriteString(name, "Some Driver"));
    }
    ASSERT_EQ(ERROR_SUCCESS, key.Create(RootOf(kind), std::string(kOdbcIni) + "\\" + name));
    for (const auto& [n, v] : values) ASSERT_EQ(ERROR_SUCCESS, key.WriteString(n, v));
}

bool OdbcTest::Listed(TOdbcDsnKind kind, const std::string& name) {
    rtl::RegistryKey key;
    return key.Open(RootOf(kind), kDsnList) == ERROR_SUCCESS && key.ValueExists(name);
}

DsnSnapshot OdbcTest::OwnDsns(TOdbcDsnKind kind) {
    DsnSnapshot all = TakeDsnSnapshot(kind), own;
    for (const auto& [name, driver] : all.listed)
        if (Mine(name)) own.listed[name] = driver;
    for (const auto& key : all.keys)
        if (Mine(key)) own.keys.push_back(key);
    return own;
}

bool OdbcTest::HasKey(TOdbcDsnKind kind, const std::string& name) {
    rtl::RegistryKey key;
    return key.Open(RootOf(kind), kOdbcIni) == ERROR_SUCCESS && key.KeyExists(name);
}

}  // namespace testing_support
