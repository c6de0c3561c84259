#include "ovlib/ODBCUtils.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Registry.h"

namespace {

using ovlib::TOdbcDsnKind;

constexpr char kOdbcIni[] = "SOFTWARE\\ODBC\\ODBC.INI";
constexpr char kDsnList[] = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr char kOdbcInst[] = "SOFTWARE\\ODBC\\ODBCINST.INI";
constexpr char kDriverList[] = "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers";

HKEY RootOf(TOdbcDsnKind kind) { return kind == TOdbcDsnKind::System ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

template <typename F>
std::string MessageOf(F f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

// Every test process shares the prefix's registry with the tests running beside
// it, so everything a test makes carries a tag of its own process (data-source
// names, database IDs, the driver name) and is removed afterwards.
class OdbcTest : public ::testing::Test {
protected:
    void SetUp() override {
        tag_ = rtl::Format("Ov%X_", GetCurrentProcessId());
        driver_ = "Ov Test Driver " + tag_;
        rtl::RegistryKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDriverList));
        ASSERT_EQ(ERROR_SUCCESS, key.WriteString(driver_, "Installed"));
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "\\" + driver_));
        ASSERT_EQ(ERROR_SUCCESS, key.WriteString("Driver", "C:\\windows\\system32\\ovtestdrv.dll"));
    }

    void TearDown() override {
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
    }

    bool Mine(const std::string& name) const {
        return name.size() >= tag_.size() &&
               CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name.data(), static_cast<int>(tag_.size()),
                              tag_.data(), static_cast<int>(tag_.size())) == CSTR_EQUAL;
    }

    // A data source written straight into the registry, as another program would.
    void WriteDsn(TOdbcDsnKind kind, const std::string& name, std::vector<std::pair<std::string, std::string>> values,
                  bool listed = true) {
        rtl::RegistryKey key;
        if (listed) {
            ASSERT_EQ(ERROR_SUCCESS, key.Create(RootOf(kind), kDsnList));
            ASSERT_EQ(ERROR_SUCCESS, key.WriteString(name, "Some Driver"));
        }
        ASSERT_EQ(ERROR_SUCCESS, key.Create(RootOf(kind), std::string(kOdbcIni) + "\\" + name));
        for (const auto& [n, v] : values) ASSERT_EQ(ERROR_SUCCESS, key.WriteString(n, v));
    }

    bool Listed(TOdbcDsnKind kind, const std::string& name) {
        rtl::RegistryKey key;
        return key.Open(RootOf(kind), kDsnList) == ERROR_SUCCESS && key.ValueExists(name);
    }
    bool HasKey(TOdbcDsnKind kind, const std::string& name) {
        rtl::RegistryKey key;
        return key.Open(RootOf(kind), kOdbcIni) == ERROR_SUCCESS && key.KeyExists(name);
    }

    std::string tag_;
    std::string driver_;
};

TEST_F(OdbcTest, DriverLookup) {
    EXPECT_TRUE(ovlib::OdbcDriverInstalled(driver_));
    EXPECT_EQ("C:\\windows\\system32\\ovtestdrv.dll", ovlib::GetOdbcDriverLibrary(driver_));

    const std::string absent = tag_ + "absent driver";
    EXPECT_FALSE(ovlib::OdbcDriverInstalled(absent));
    EXPECT_EQ("ODBC Driver \"" + absent + "\" not installed", MessageOf([&] { ovlib::GetOdbcDriverLibrary(absent); }));

    // Listed, but its key lacks the library path.
    rtl::RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "\\" + driver_, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteValue("Driver"));
    EXPECT_EQ("Not found ODBC driver information for \"" + driver_ + "\"",
              MessageOf([&] { ovlib::GetOdbcDriverLibrary(driver_); }));
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kOdbcInst, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteKey(driver_));
    EXPECT_EQ("Not found ODBC driver information for \"" + driver_ + "\"",
              MessageOf([&] { ovlib::GetOdbcDriverLibrary(driver_); }));
}

TEST_F(OdbcTest, ListAndExistsPerKind) {
    WriteDsn(TOdbcDsnKind::System, tag_ + "sys", {});
    WriteDsn(TOdbcDsnKind::User, tag_ + "usr", {});
    WriteDsn(TOdbcDsnKind::User, tag_ + "keyonly", {}, false);

    auto mine = [&](TOdbcDsnKind kind) {
        ovlib::TStrArray list;
        list.Add("stale");
        ovlib::GetOdbcDsnList(kind, list);
        std::vector<std::string> names;
        for (int32_t i = 0; i < list.Count(); ++i)
            if (Mine(list.Get(i))) names.push_back(list.Get(i));
        EXPECT_EQ(-1, list.IndexOf("stale"));
        return names;
    };
    EXPECT_EQ(std::vector<std::string>{tag_ + "sys"}, mine(TOdbcDsnKind::System));
    EXPECT_EQ(std::vector<std::string>{tag_ + "usr"}, mine(TOdbcDsnKind::User));
    EXPECT_TRUE(ovlib::OdbcDsnExists(tag_ + "SYS", TOdbcDsnKind::System));
    EXPECT_FALSE(ovlib::OdbcDsnExists(tag_ + "sys", TOdbcDsnKind::User));
    EXPECT_FALSE(ovlib::OdbcDsnExists(tag_ + "keyonly", TOdbcDsnKind::User));
}

TEST_F(OdbcTest, UniqueNames) {
    const auto kind = TOdbcDsnKind::User;
    const std::string ten = (tag_ + "abcdefghij").substr(0, 10);
    EXPECT_EQ(ten, ovlib::MakeUniqueDsnName(ten, kind));
    WriteDsn(kind, ten, {});
    EXPECT_EQ(ten + "01", ovlib::MakeUniqueDsnName(ten, kind));
    // A sub-key alone takes a name, and so does a listed name in another case.
    WriteDsn(kind, ten + "01", {}, false);
    EXPECT_EQ(ten + "02", ovlib::MakeUniqueDsnName(ten, kind));
    {
        rtl::RegistryKey list;
        ASSERT_EQ(ERROR_SUCCESS, list.Create(RootOf(kind), kDsnList));
        std::string upper = ten + "02";
        CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
        ASSERT_EQ(ERROR_SUCCESS, list.WriteString(upper, "x"));
    }
    EXPECT_EQ(ten + "03", ovlib::MakeUniqueDsnName(ten, kind));
    // The suffix is upper-case hexadecimal.
    for (int n = 3; n <= 9; ++n) WriteDsn(kind, rtl::Format("%s%.2X", ten, n), {}, false);
    EXPECT_EQ(ten + "0A", ovlib::MakeUniqueDsnName(ten, kind));

    // At the limit: the first 32 characters, then the first 30 and a suffix.
    const std::string forty = tag_ + std::string(40 - tag_.size(), 'x');
    const std::string first32 = forty.substr(0, 32);
    EXPECT_EQ(first32, ovlib::MakeUniqueDsnName(forty, kind));
    WriteDsn(kind, first32, {});
    EXPECT_EQ(forty.substr(0, 30) + "01", ovlib::MakeUniqueDsnName(forty, kind));

    // Past FF the suffix gets a third digit (and the base gives up one more character).
    const std::string eight = ten.substr(0, 8);
    WriteDsn(kind, eight, {}, false);
    for (int n = 1; n <= 0xFF; ++n) WriteDsn(kind, rtl::Format("%s%.2X", eight, n), {}, false);
    EXPECT_EQ(eight + "100", ovlib::MakeUniqueDsnName(eight, kind));

    EXPECT_NE(std::string::npos,
              MessageOf([&] { ovlib::MakeUniqueDsnName(tag_ + "a\\b", kind); }).find("Invalid Data Source name"));
}

TEST_F(OdbcTest, DeleteRemovesTheListEntryAndTheWholeKey) {
    const auto kind = TOdbcDsnKind::System;
    const std::string name = tag_ + "del";
    WriteDsn(kind, name, {{"Driver", "x.dll"}});
    rtl::RegistryKey sub;
    ASSERT_EQ(ERROR_SUCCESS, sub.Create(RootOf(kind), std::string(kOdbcIni) + "\\" + name + "\\Sub\\Deeper"));
    sub.Close();
    WriteDsn(kind, name + "x", {});  // a neighbour that must stay

    ovlib::DeleteOdbcDsn(name, kind);
    EXPECT_FALSE(Listed(kind, name));
    EXPECT_FALSE(HasKey(kind, name));
    EXPECT_TRUE(Listed(kind, name + "x"));
    EXPECT_TRUE(HasKey(kind, name + "x"));

    EXPECT_EQ("Data source \"" + name + "\" not exists", MessageOf([&] { ovlib::DeleteOdbcDsn(name, kind); }));
    // Listed without a key: the entry goes, nothing else is needed.
    WriteDsn(kind, name, {});
    ASSERT_EQ(ERROR_SUCCESS, sub.Open(RootOf(kind), kOdbcIni, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, sub.DeleteKey(name));
    EXPECT_NO_THROW(ovlib::DeleteOdbcDsn(name, kind));
    EXPECT_FALSE(Listed(kind, name));
}

TEST_F(OdbcTest, NamesOdbcRefusesNeverReachTheRegistry) {
    // "x\y" would name the sub-key y of another data source x.
    const auto kind = TOdbcDsnKind::User;
    const std::string victim = tag_ + "v";
    WriteDsn(kind, victim, {});
    rtl::RegistryKey sub;
    ASSERT_EQ(ERROR_SUCCESS, sub.Create(RootOf(kind), std::string(kOdbcIni) + "\\" + victim + "\\y"));
    sub.Close();
    {
        rtl::RegistryKey list;
        ASSERT_EQ(ERROR_SUCCESS, list.Create(RootOf(kind), kDsnList));
        ASSERT_EQ(ERROR_SUCCESS, list.WriteString(victim + "\\y", "x"));
    }
    EXPECT_NE(std::string::npos,
              MessageOf([&] { ovlib::DeleteOdbcDsn(victim + "\\y", kind); }).find("Invalid Data Source name"));
    EXPECT_TRUE(HasKey(kind, victim + "\\y"));

    struct Case {
        std::string name;
        const char* message;
    };
    const Case cases[] = {
        {"", "Invalid Data Source name: the name is empty"},
        {std::string(33, 'n'), "Invalid Data Source name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\": longer than 32 characters"},
        {"a\\b", "Invalid Data Source name \"a\\b\": the character '\\' is not allowed"},
        {"x=y", "Invalid Data Source name \"x=y\": the character '=' is not allowed"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, MessageOf([&] { ovlib::CheckDsnName(c.name); }));
    for (char bad : std::string("[]{}(),;?*=!@\\")) {
        EXPECT_NE("(no exception)", MessageOf([&] { ovlib::CheckDsnName(std::string("ab") + bad + "cd"); })) << bad;
    }
    for (const std::string& good : {std::string(32, 'n'), std::string("Orvella DB-1 #2 ($x)").substr(0, 14),
                                     std::string("База данных"), std::string("a.b_c")})
        EXPECT_NO_THROW(ovlib::CheckDsnName(good)) << good;
}

TEST_F(OdbcTest, FindByDatabaseId) {
    const auto kind = TOdbcDsnKind::System;
    const std::string id = tag_ + "DB1";
    WriteDsn(kind, tag_ + "noserver", {{"OrvellaDBID", id}});
    WriteDsn(kind, tag_ + "server", {{"OrvellaServer", "Srv"}, {"OrvellaDBID", tag_ + "db2"}});
    WriteDsn(kind, tag_ + "foreign", {{"Driver", "x.dll"}});
    WriteDsn(kind, tag_ + "emptyid", {{"OrvellaServer", ""}, {"OrvellaDBID", ""}});

    struct Case {
        std::string server, id;
        bool found;
        std::string dsn;
    };
    const Case cases[] = {
        {"", id, true, tag_ + "noserver"},
        {"", tag_ + "db1", true, tag_ + "noserver"},  // ignoring case
        {"srv", tag_ + "DB2", true, tag_ + "server"},
        {"", tag_ + "db2", false, ""},
        {"Other", id, false, ""},
        {"", tag_ + "DB3", false, ""},
    };
    for (const auto& c : cases) {
        std::string dsn = "kept";
        EXPECT_EQ(c.found, ovlib::FindOdbcDsnByDbId(c.server, c.id, kind, dsn)) << c.server << "/" << c.id;
        EXPECT_EQ(c.found ? c.dsn : "kept", dsn);
    }
    std::string dsn;
    EXPECT_FALSE(ovlib::FindOdbcDsnByDbId("", id, TOdbcDsnKind::User, dsn));
    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf([&] { ovlib::FindOdbcDsnByDbId("", "", kind, dsn); }));
}

TEST_F(OdbcTest, DeleteDbDsnsRemovesOnlyThatDatabase) {
    const std::string id = tag_ + "DB";
    for (TOdbcDsnKind kind : {TOdbcDsnKind::System, TOdbcDsnKind::User}) {
        WriteDsn(kind, tag_ + "a", {{"OrvellaDBID", id}});
        WriteDsn(kind, tag_ + "b", {{"OrvellaServer", ""}, {"OrvellaDBID", id}});
        WriteDsn(kind, tag_ + "foreign", {{"Driver", "x.dll"}});
        WriteDsn(kind, tag_ + "emptyid", {{"OrvellaDBID", ""}});
        WriteDsn(kind, tag_ + "otherdb", {{"OrvellaDBID", id + "2"}});
    }
    const auto survivors = {"foreign", "emptyid", "otherdb"};

    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf([&] { ovlib::DeleteDbDsns("", TOdbcDsnKind::System); }));
    for (const char* n : {"a", "b", "foreign", "emptyid", "otherdb"})
        EXPECT_TRUE(Listed(TOdbcDsnKind::System, tag_ + n)) << n;

    ovlib::DeleteDbDsns(id, TOdbcDsnKind::System);
    for (const char* n : {"a", "b"}) {
        EXPECT_FALSE(Listed(TOdbcDsnKind::System, tag_ + n)) << n;
        EXPECT_FALSE(HasKey(TOdbcDsnKind::System, tag_ + n)) << n;
    }
    for (const char* n : survivors) EXPECT_TRUE(HasKey(TOdbcDsnKind::System, tag_ + n)) << n;
    // The user kind is another set of data sources.
    for (const char* n : {"a", "b", "foreign", "emptyid", "otherdb"})
        EXPECT_TRUE(Listed(TOdbcDsnKind::User, tag_ + n)) << n;

    ovlib::DeleteDbDsns(id, TOdbcDsnKind::User);
    EXPECT_FALSE(Listed(TOdbcDsnKind::User, tag_ + "a"));
    for (const char* n : survivors) EXPECT_TRUE(Listed(TOdbcDsnKind::User, tag_ + n)) << n;
    EXPECT_NO_THROW(ovlib::DeleteDbDsns(id, TOdbcDsnKind::User));  // nothing left to do
}

TEST(OdbcRegRootKeyName, PredefinedRootsOnly) {
    const std::pair<HKEY, const char*> cases[] = {
        {HKEY_CLASSES_ROOT, "HKCR"},  {HKEY_CURRENT_USER, "HKCU"},     {HKEY_LOCAL_MACHINE, "HKLM"},
        {HKEY_USERS, "HKU"},          {HKEY_PERFORMANCE_DATA, "HKPD"}, {HKEY_CURRENT_CONFIG, "HKCC"},
        {HKEY_DYN_DATA, "HKDD"},      {reinterpret_cast<HKEY>(0x80000007u), ""},
        {reinterpret_cast<HKEY>(0x7FFFFFFFu), ""},
    };
    for (const auto& [root, name] : cases) EXPECT_EQ(name, ovlib::RegRootKeyName(root));
    EXPECT_THROW(ovlib::RegRootKeyName(nullptr), rtl::EAssertionFailed);
}

}  // namespace
