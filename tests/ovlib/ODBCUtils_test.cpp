/*
 * Exercises the functions that list, name, find, create and delete ODBC data sources, and checks
 * their effect in the registry. A data source has two halves there: an entry in the list key and a
 * key of its own under ODBC.INI. Many tests set up only one half to see which of them a function
 * goes by. System data sources live under HKLM and user ones under HKCU, and the two sets must
 * never affect each other. Most names start with the fixture's tag_, which tells them from the
 * data sources that belong to the machine.
 */
#include "ovlib/ODBCUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Handles.h"
#include "rtl/Registry.h"
#include "rtl/Xml.h"
#include "support/OdbcTest.h"
#include "support/TestUtils.h"

namespace {

using ovlib::TOdbcDsnKind;
using rtl::ComPtr;
using testing_support::MessageOf;

using testing_support::kDriverList;
using testing_support::kDsnList;
using testing_support::kOdbcIni;
using testing_support::kOdbcInst;
using testing_support::OdbcTest;
using testing_support::RegQuery;
using testing_support::RootOf;

// The parameter set is made from the root element: its items are Param elements, each known by its
// Name attribute. A Param can hold further items, which is how a data source carries its values.
ComPtr<ovlib::IXMLParams> ParamsOf(const std::string& xml) {
    auto doc = rtl::CreateXmlDocument();
    doc->LoadXML(xml);
    return ovlib::CreateXMLParams(ComPtr<rtl::IXmlNode>(doc->GetDocumentElement()), "Param", "Name");
}

TEST_F(OdbcTest, DriverLookup) {
    EXPECT_TRUE(ovlib::OdbcDriverInstalled(driver_));
    EXPECT_EQ("C:\\windows\\system32\\ovtestdrv.dll", ovlib::GetOdbcDriverLibrary(driver_));

    const std::string absent = tag_ + "absent driver";
    // A driver that is not in the list gets the message "not installed"; one that is listed but
    // incomplete gets "Not found ODBC driver information" below.
    EXPECT_FALSE(ovlib::OdbcDriverInstalled(absent));
    EXPECT_EQ("ODBC Driver \"" + absent + "\" not installed",
              MessageOf<rtl::Exception>([&] { ovlib::GetOdbcDriverLibrary(absent); }));

    // Listed, but its key lacks the library path.
    rtl::RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "\\" + driver_, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteValue("Driver"));
    EXPECT_EQ("Not found ODBC driver information for \"" + driver_ + "\"",
              MessageOf<rtl::Exception>([&] { ovlib::GetOdbcDriverLibrary(driver_); }));
    // A key is deleted by name through its parent, so the parent is opened in the same object
    // first. The driver is then still listed but has no key at all, and the message must be the
    // same as for the missing value.
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kOdbcInst, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteKey(driver_));
    EXPECT_EQ("Not found ODBC driver information for \"" + driver_ + "\"",
              MessageOf<rtl::Exception>([&] { ovlib::GetOdbcDriverLibrary(driver_); }));
}

TEST_F(OdbcTest, ListAndExistsPerKind) {
    WriteDsn(TOdbcDsnKind::System, tag_ + "sys", {});
    WriteDsn(TOdbcDsnKind::User, tag_ + "usr", {});
    WriteDsn(TOdbcDsnKind::User, tag_ + "keyonly", {}, false);

    // The machine may have data sources of its own, so only the test's names are kept for the
    // comparison. The "stale" item shows that GetOdbcDsnList replaces the contents of the list and
    // does not add to them.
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
    // "keyonly" has a key but no list entry, so it does not appear: the list decides what counts
    // as a data source.
    EXPECT_EQ(std::vector<std::string>{tag_ + "usr"}, mine(TOdbcDsnKind::User));
    // Names are matched without regard to case, as the registry itself does.
    EXPECT_TRUE(ovlib::OdbcDsnExists(tag_ + "SYS", TOdbcDsnKind::System));
    EXPECT_FALSE(ovlib::OdbcDsnExists(tag_ + "sys", TOdbcDsnKind::User));
    EXPECT_FALSE(ovlib::OdbcDsnExists(tag_ + "keyonly", TOdbcDsnKind::User));
}

TEST_F(OdbcTest, UniqueNames) {
    const auto kind = TOdbcDsnKind::User;
    // Ten characters leave room for a suffix below the limit of 32, so the base is not shortened
    // in the first part of the test.
    const std::string ten = (tag_ + "abcdefghij").substr(0, 10);
    // A free base comes back unchanged; a suffix is added only when the name is taken.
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
        // The entry is the upper-case form of the next candidate, so a comparison by exact bytes
        // would take that name for free.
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
    // The suffix has to fit into the 32 characters, so the base is cut to 30: 30 + 2 = 32. Adding
    // it to the full first32 would give a name that CheckDsnName refuses.
    EXPECT_EQ(forty.substr(0, 30) + "01", ovlib::MakeUniqueDsnName(forty, kind));

    // Past FF the suffix gets a third digit (and the base gives up one more character).
    const std::string eight = ten.substr(0, 8);
    WriteDsn(kind, eight, {}, false);
    // Takes all 255 two-digit suffixes, so the next candidate is 0x100. Here 8 + 3 = 11 characters
    // are well below the limit and the base stays whole.
    for (int n = 1; n <= 0xFF; ++n) WriteDsn(kind, rtl::Format("%s%.2X", eight, n), {}, false);
    EXPECT_EQ(eight + "100", ovlib::MakeUniqueDsnName(eight, kind));

    // A base with a forbidden character is refused, not repaired.
    EXPECT_NE(std::string::npos, MessageOf<rtl::Exception>([&] { ovlib::MakeUniqueDsnName(tag_ + "a\\b", kind); })
                                     .find("Invalid Data Source name"));

    // Cyrillic letters fold as well (the bench runs in code page 1251): the
    // registry takes "яё" for the listed "ЯЁ", so that name is not free.
    {
        rtl::RegistryKey list;
        ASSERT_EQ(ERROR_SUCCESS, list.Create(RootOf(kind), kDsnList));
        ASSERT_EQ(ERROR_SUCCESS, list.WriteString(tag_ + "ЯЁ", "x"));
    }
    // Makes sure first that the registry sees the two spellings as one name; the suffix expected
    // below rests on that.
    ASSERT_TRUE(ovlib::OdbcDsnExists(tag_ + "яё", kind));
    EXPECT_EQ(tag_ + "яё01", ovlib::MakeUniqueDsnName(tag_ + "яё", kind));
}

TEST_F(OdbcTest, DeleteRemovesTheListEntryAndTheWholeKey) {
    const auto kind = TOdbcDsnKind::System;
    const std::string name = tag_ + "del";
    WriteDsn(kind, name, {{"Driver", "x.dll"}});
    rtl::RegistryKey sub;
    // The data source gets keys two levels deep. A registry key that still has sub-keys cannot be
    // removed by a plain delete, so the deletion has to work from the bottom up.
    ASSERT_EQ(ERROR_SUCCESS, sub.Create(RootOf(kind), std::string(kOdbcIni) + "\\" + name + "\\Sub\\Deeper"));
    // The handle must go before the deletion: a deleted key stays around until its last open
    // handle is closed.
    sub.Close();
    // The neighbour's name begins with the deleted one, so matching by prefix would take it along.
    WriteDsn(kind, name + "x", {});  // a neighbour that must stay

    ovlib::DeleteOdbcDsn(name, kind);
    EXPECT_FALSE(Listed(kind, name));
    EXPECT_FALSE(HasKey(kind, name));
    EXPECT_TRUE(Listed(kind, name + "x"));
    EXPECT_TRUE(HasKey(kind, name + "x"));

    EXPECT_EQ("Data source \"" + name + "\" not exists",
              MessageOf<rtl::Exception>([&] { ovlib::DeleteOdbcDsn(name, kind); }));
    // Listed without a key: the entry goes, nothing else is needed.
    WriteDsn(kind, name, {});
    // Removes the key and leaves the list entry, the opposite half from the "keyonly" case above.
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
    // The key y really exists and the name is listed below, so a deletion would find both halves.
    // The refusal can then come only from the check of the name.
    ASSERT_EQ(ERROR_SUCCESS, sub.Create(RootOf(kind), std::string(kOdbcIni) + "\\" + victim + "\\y"));
    sub.Close();
    {
        rtl::RegistryKey list;
        ASSERT_EQ(ERROR_SUCCESS, list.Create(RootOf(kind), kDsnList));
        ASSERT_EQ(ERROR_SUCCESS, list.WriteString(victim + "\\y", "x"));
    }
    EXPECT_NE(std::string::npos, MessageOf<rtl::Exception>([&] { ovlib::DeleteOdbcDsn(victim + "\\y", kind); })
                                     .find("Invalid Data Source name"));
    // The key is still there, so the check ran before anything was removed.
    EXPECT_TRUE(HasKey(kind, victim + "\\y"));

    struct Case {
        std::string name;
        const char* message;
    };
    // The length limit is 32, so 33 characters are the shortest name that is too long. The
    // reserved list name is recognized in any case.
    const Case cases[] = {
        {"", "Invalid Data Source name: the name is empty"},
        {std::string(33, 'n'),
         "Invalid Data Source name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\": longer than 32 characters"},
        {"a\\b", "Invalid Data Source name \"a\\b\": the character '\\' is not allowed"},
        {"x=y", "Invalid Data Source name \"x=y\": the character '=' is not allowed"},
        {"odbc Data SOURCES", "Invalid Data Source name \"odbc Data SOURCES\": the name of the data-source list is reserved"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, MessageOf<rtl::Exception>([&] { ovlib::CheckDsnName(c.name); }));
    // Each forbidden character is tried in the middle of an otherwise good name. "(no error)" is
    // the text that stands for a call that raised nothing.
    for (char bad : std::string("[]{}(),;?*=!@\\")) {
        EXPECT_NE("(no error)", MessageOf<rtl::Exception>([&] { ovlib::CheckDsnName(std::string("ab") + bad + "cd"); }))
            << bad;
    }
    // Thirty-two characters are still allowed. The cut to 14 characters gives "Orvella DB-1 #",
    // which leaves out the parentheses, as those are refused; blanks, '-', '#', '.', '_' and
    // Cyrillic letters are fine.
    for (const std::string& good : {std::string(32, 'n'), std::string("Orvella DB-1 #2 ($x)").substr(0, 14),
                                    std::string("База данных"), std::string("a.b_c")})
        EXPECT_NO_THROW(ovlib::CheckDsnName(good)) << good;
}

TEST_F(OdbcTest, FindByDatabaseId) {
    const auto kind = TOdbcDsnKind::System;
    const std::string id = tag_ + "DB1";
    // No server value is written here; the lookup treats that as an empty server, so it is found
    // with "" and not with "Other".
    WriteDsn(kind, tag_ + "noserver", {{"OrvellaDBID", id}});
    WriteDsn(kind, tag_ + "server", {{"OrvellaServer", "Srv"}, {"OrvellaDBID", tag_ + "db2"}});
    WriteDsn(kind, tag_ + "foreign", {{"Driver", "x.dll"}});
    WriteDsn(kind, tag_ + "emptyid", {{"OrvellaServer", ""}, {"OrvellaDBID", ""}});

    struct Case {
        std::string server, id;
        bool found;
        std::string dsn;
    };
    // Both the server and the ID must match, ignoring case. An empty server is no wildcard: "db2"
    // is not found with "", because its data source names the server "Srv".
    const Case cases[] = {
        {"", id, true, tag_ + "noserver"},
        {"", tag_ + "db1", true, tag_ + "noserver"},  // ignoring case
        {"srv", tag_ + "DB2", true, tag_ + "server"},
        {"", tag_ + "db2", false, ""},
        {"Other", id, false, ""},
        {"", tag_ + "DB3", false, ""},
    };
    for (const auto& c : cases) {
        // The output starts as "kept", because a lookup that finds nothing must leave the caller's
        // string alone.
        std::string dsn = "kept";
        EXPECT_EQ(c.found, ovlib::FindOdbcDsnByDbId(c.server, c.id, kind, dsn)) << c.server << "/" << c.id;
        EXPECT_EQ(c.found ? c.dsn : "kept", dsn);
    }
    std::string dsn;
    EXPECT_FALSE(ovlib::FindOdbcDsnByDbId("", id, TOdbcDsnKind::User, dsn));
    // An empty ID is an error and not a miss; otherwise it would match "emptyid", which stores an
    // empty one.
    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf<rtl::Exception>([&] { ovlib::FindOdbcDsnByDbId("", "", kind, dsn); }));
}

TEST_F(OdbcTest, DeleteDbDsnsRemovesOnlyThatDatabase) {
    const std::string id = tag_ + "DB";
    // Both kinds get the same five data sources, so a deletion in the wrong root would show.
    for (TOdbcDsnKind kind : {TOdbcDsnKind::System, TOdbcDsnKind::User}) {
        WriteDsn(kind, tag_ + "a", {{"OrvellaDBID", id}});
        // An empty server value counts the same as a missing one, so "b" has to go together with
        // "a".
        WriteDsn(kind, tag_ + "b", {{"OrvellaServer", ""}, {"OrvellaDBID", id}});
        WriteDsn(kind, tag_ + "foreign", {{"Driver", "x.dll"}});
        WriteDsn(kind, tag_ + "emptyid", {{"OrvellaDBID", ""}});
        // This ID starts with the deleted one, so a comparison by prefix would remove a data
        // source of another database.
        WriteDsn(kind, tag_ + "otherdb", {{"OrvellaDBID", id + "2"}});
    }
    const auto survivors = {"foreign", "emptyid", "otherdb"};

    // The empty ID is refused before anything is deleted; otherwise "emptyid", and perhaps
    // "foreign" with no ID at all, would be lost. The loop below checks that all five are still
    // listed.
    EXPECT_EQ("Database ID is empty: data sources are looked up only by a non-empty ID",
              MessageOf<rtl::Exception>([&] { ovlib::DeleteDbDsns("", TOdbcDsnKind::System); }));
    for (const char* n : {"a", "b", "foreign", "emptyid", "otherdb"})
        EXPECT_TRUE(Listed(TOdbcDsnKind::System, tag_ + n)) << n;

    ovlib::DeleteDbDsns(id, TOdbcDsnKind::System);
    for (const char* n : {"a", "b"}) {
        EXPECT_FALSE(Listed(TOdbcDsnKind::System, tag_ + n)) << n;
        EXPECT_FALSE(HasKey(TOdbcDsnKind::System, tag_ + n)) << n;
    }
    // The survivors must keep their keys, not merely their entries in the list.
    for (const char* n : survivors) EXPECT_TRUE(HasKey(TOdbcDsnKind::System, tag_ + n)) << n;
    // The user kind is another set of data sources.
    for (const char* n : {"a", "b", "foreign", "emptyid", "otherdb"})
        EXPECT_TRUE(Listed(TOdbcDsnKind::User, tag_ + n)) << n;

    ovlib::DeleteDbDsns(id, TOdbcDsnKind::User);
    EXPECT_FALSE(Listed(TOdbcDsnKind::User, tag_ + "a"));
    for (const char* n : survivors) EXPECT_TRUE(Listed(TOdbcDsnKind::User, tag_ + n)) << n;
    EXPECT_NO_THROW(ovlib::DeleteDbDsns(id, TOdbcDsnKind::User));  // nothing left to do
}

TEST_F(OdbcTest, CreateWritesEveryValueTypeAndTheSubKeys) {
    const std::string name = tag_ + "full";
    // One item for each type, with the type names in mixed case because they are matched without
    // regard to it. An item without RegType is written as a string. Items inside RegKeys become
    // sub-keys, not values, and can nest further.
    const std::string xml = "<Param Name=\"ODBC DSN\">" + name + "<Param Name=\"Driver\">" + driver_ +
                            "</Param>"
                            "<Param Name=\"Description\">Orvella test</Param>"
                            "<Param Name=\"Path\" RegType=\"ExpandString\">%SystemRoot%\\x</Param>"
                            "<Param Name=\"Port\" RegType=\"INTEGER\">3060</Param>"
                            "<Param Name=\"NoPort\" RegType=\"integer\">{{null}}</Param>"
                            "<Param Name=\"Blob\" RegType=\"binary\">AQID/w==</Param>"
                            "<Param Name=\"Nothing\" RegType=\"binary\"></Param>"
                            "<Param Name=\"Skipped\" RegType=\"unknown\">x</Param>"
                            "<Param Name=\"OrvellaDBID\">id1</Param>"
                            "<RegKeys><Param Name=\"Engines\"><Param Name=\"Jet\" RegType=\"integer\">-1</Param>"
                            "<RegKeys><Param Name=\"Deeper\"><Param Name=\"x\">y</Param></Param></RegKeys>"
                            "</Param></RegKeys></Param>";
    auto params = ParamsOf(xml);
    // The driver's name is replaced by its library path on the way to the registry. Comparing the
    // XML before and after shows that this does not happen in the caller's own nodes.
    const std::string before = params->GetNode()->GetXml();
    EXPECT_EQ(name, ovlib::CreateOdbcDsn(name, TOdbcDsnKind::System, params.get()));
    EXPECT_EQ(before, params->GetNode()->GetXml());  // the caller's set is not changed

    const std::string key = "HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\" + name;
    // Port 3060 is 0xbf4, a null integer is stored as 0, and the environment variable in Path
    // stays unexpanded. "Skipped" is absent: an item of type unknown is passed over without an
    // error. The maps are compared whole, so an extra value would fail as well.
    const std::map<std::string, std::string> expected = {
        {"Driver", "REG_SZ C:\\windows\\system32\\ovtestdrv.dll"},
        {"Description", "REG_SZ Orvella test"},
        {"Path", "REG_EXPAND_SZ %SystemRoot%\\x"},
        {"Port", "REG_DWORD 0xbf4"},
        {"NoPort", "REG_DWORD 0x0"},
        {"Blob", "REG_BINARY 010203FF"},
        {"Nothing", "REG_BINARY"},
        {"OrvellaDBID", "REG_SZ id1"},
    };
    EXPECT_EQ(expected, RegQuery(key));
    // An integer of -1 is stored as the 32-bit pattern with every bit set.
    EXPECT_EQ((std::map<std::string, std::string>{{"Jet", "REG_DWORD 0xffffffff"}}), RegQuery(key + "\\Engines"));
    EXPECT_EQ((std::map<std::string, std::string>{{"x", "REG_SZ y"}}), RegQuery(key + "\\Engines\\Deeper"));
    // The list entry holds the driver's name, while the Driver value in the data source's own key
    // holds the path of its library.
    EXPECT_EQ("REG_SZ " + driver_, RegQuery("HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources")[name]);

    // The data source is found by its ID and goes with all its keys.
    std::string found;
    // The created data source has no server value, so it is looked up with an empty server; the ID
    // matches in another case.
    EXPECT_TRUE(ovlib::FindOdbcDsnByDbId("", "ID1", TOdbcDsnKind::System, found));
    EXPECT_EQ(name, found);
    ovlib::DeleteOdbcDsn(name, TOdbcDsnKind::System);
    EXPECT_FALSE(HasKey(TOdbcDsnKind::System, name));
}

TEST_F(OdbcTest, CreateWithoutDriverListsAnEmptyDriver) {
    const std::string name = tag_ + "nodrv";
    auto params = ParamsOf("<Param><Param Name=\"Server\">s</Param></Param>");
    ovlib::CreateOdbcDsn(name, TOdbcDsnKind::User, params.get());
    // The entry is written although there is no driver to name, with empty text. Without it the
    // data source would not count as existing.
    EXPECT_EQ("REG_SZ", RegQuery("HKCU\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources")[name]);
    EXPECT_EQ((std::map<std::string, std::string>{{"Server", "REG_SZ s"}}),
              RegQuery("HKCU\\SOFTWARE\\ODBC\\ODBC.INI\\" + name));
    // User and system data sources stay apart.
    EXPECT_FALSE(Listed(TOdbcDsnKind::System, name));
    EXPECT_FALSE(HasKey(TOdbcDsnKind::System, name));
}

TEST_F(OdbcTest, CreateOfAListedNameChangesNothing) {
    const std::string name = tag_ + "taken";
    // The name is listed already, so creation must stop before it writes. Keep would show an
    // overwritten value and New an added one.
    WriteDsn(TOdbcDsnKind::System, name, {{"Keep", "1"}});
    auto params = ParamsOf("<Param><Param Name=\"Keep\">2</Param><Param Name=\"New\">x</Param></Param>");
    EXPECT_EQ("Ошибка добавления ODBC DSN (" + name + "): Data Source with name \"" + name + "\" already exists",
              MessageOf<rtl::Exception>([&] { ovlib::CreateOdbcDsn(name, TOdbcDsnKind::System, params.get()); }));
    EXPECT_EQ((std::map<std::string, std::string>{{"Keep", "REG_SZ 1"}}),
              RegQuery("HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\" + name));
    // The entry in the list still has the text the fixture gave it.
    EXPECT_EQ("REG_SZ Some Driver", RegQuery("HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources")[name]);
}

TEST_F(OdbcTest, FailedCreateRollsBack) {
    struct Case {
        const char* what;
        std::string items;
        std::string message;  // after the wrapper's prefix
        // The threshold separates the large value from everything else: a value of 300000
        // characters needs a block above 200000 bytes, while the small allocations of the rollback
        // still succeed.
        size_t failAllocationsFrom = 0;  // 0: none fail
    };
    // Each row fails at another point: at an item after others have been written, inside a
    // sub-key, at the lookup of the driver, and for lack of memory. The result must be the same
    // for all of them, with neither an entry nor a key left.
    const Case cases[] = {
        {"bad RegType on the third item",
         "<Param Name=\"A\">1</Param><Param Name=\"B\" RegType=\"integer\">2</Param>"
         "<Param Name=\"C\" RegType=\"dword\">3</Param><Param Name=\"D\">4</Param>",
         "Invalid value \"dword\" of attribute \"RegType\"; allowed values: unknown, string, expandstring, integer, "
         "binary"},
        {"bad sub-key item",
         "<Param Name=\"A\">1</Param><RegKeys><Param Name=\"S\"><Param Name=\"I\" "
         "RegType=\"integer\">abc</Param></Param></RegKeys>",
         "Невозможно сконвертировать XStr-строку \"abc\" в целое значение.\r\nОшибка: "},
        {"driver not installed", "<Param Name=\"Driver\">" + tag_ + "none</Param><Param Name=\"A\">1</Param>",
         "ODBC Driver \"" + tag_ + "none\" not installed"},
        {"no memory for the third item's value",
         "<Param Name=\"A\">1</Param><Param Name=\"B\">2</Param><Param Name=\"C\">" + std::string(300000, 'c') +
             "</Param>",
         "Out of memory", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = tag_ + "rb";
        // The parameters are built before allocations start to fail, because the long value has to
        // be stored here first.
        auto params = ParamsOf("<Param>" + c.items + "</Param>");
        std::optional<testing_support::FailLargeAllocations> failing;
        if (c.failAllocationsFrom) failing.emplace(c.failAllocationsFrom);
        const std::string message =
            MessageOf<rtl::Exception>([&] { ovlib::CreateOdbcDsn(name, TOdbcDsnKind::System, params.get()); });
        // Ends the failures before the test builds its own strings for the comparison.
        failing.reset();
        const std::string prefix = "Ошибка добавления ODBC DSN (" + name + "): ";
        // Only the beginning of the message is compared, because the conversion error goes on with
        // text that is not pinned here.
        EXPECT_EQ(prefix + c.message, message.substr(0, prefix.size() + c.message.size()));
        EXPECT_FALSE(Listed(TOdbcDsnKind::System, name));
        EXPECT_FALSE(HasKey(TOdbcDsnKind::System, name));
    }

    // A key that was there before is another program's: written into, never removed.
    const std::string orphan = tag_ + "orphan";
    // The key exists but is not listed, so creation is allowed to begin. It then fails on the type
    // "none", which is not among the allowed ones.
    WriteDsn(TOdbcDsnKind::System, orphan, {{"Keep", "1"}}, false);
    auto params = ParamsOf("<Param><Param Name=\"A\" RegType=\"none\">1</Param></Param>");
    EXPECT_NE("(no error)",
              MessageOf<rtl::Exception>([&] { ovlib::CreateOdbcDsn(orphan, TOdbcDsnKind::System, params.get()); }));
    EXPECT_FALSE(Listed(TOdbcDsnKind::System, orphan));
    // The rollback may remove only a key that the call created itself; this one keeps its old
    // value.
    EXPECT_EQ((std::map<std::string, std::string>{{"Keep", "REG_SZ 1"}}),
              RegQuery("HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\" + orphan));
}

TEST_F(OdbcTest, CreateRefusesNamesOdbcDoesNotAllow) {
    const std::string victim = tag_ + "v";
    // If the backslash were accepted, creating victim + "\\sub" would open a path into this data
    // source and put a key inside it.
    WriteDsn(TOdbcDsnKind::User, victim, {{"Keep", "1"}});
    auto params = ParamsOf("<Param><Param Name=\"Keep\">overwritten</Param></Param>");
    // A backslash, an empty name, a name longer than 32 characters and a semicolon. The message
    // carries the usual prefix of a failed creation, with the reason after it.
    for (const std::string& bad : {victim + "\\sub", std::string(), tag_ + std::string(40, 'n'), tag_ + "a;b"}) {
        const std::string message =
            MessageOf<rtl::Exception>([&] { ovlib::CreateOdbcDsn(bad, TOdbcDsnKind::User, params.get()); });
        EXPECT_EQ(0u, message.find("Ошибка добавления ODBC DSN (" + bad + "): Invalid Data Source name")) << message;
        EXPECT_FALSE(Listed(TOdbcDsnKind::User, bad));
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"Keep", "REG_SZ 1"}}),
              RegQuery("HKCU\\SOFTWARE\\ODBC\\ODBC.INI\\" + victim));
    // No key was created inside the other data source.
    EXPECT_FALSE(HasKey(TOdbcDsnKind::User, victim + "\\sub"));
}

// The list key sits beside the data-source keys under the same parent, so a data
// source named like it would write its values into the list, and deleting it
// would take every other program's entry with it.
TEST_F(OdbcTest, TheListsOwnNameIsNoDataSource) {
    const auto kind = TOdbcDsnKind::User;
    const std::string listName = "ODBC Data Sources";
    WriteDsn(kind, tag_ + "neighbour", {});
    // The value's name carries tag_, so if it were written into the list key it would look like a
    // listed data source, which the check of tag_ + "value" below would notice.
    auto params = ParamsOf("<Param><Param Name=\"" + tag_ + "value\">x</Param></Param>");
    EXPECT_EQ(0u, MessageOf<rtl::Exception>([&] { ovlib::CreateOdbcDsn(listName, kind, params.get()); })
                      .find("Ошибка добавления ODBC DSN (" + listName + "): Invalid Data Source name"));
    EXPECT_FALSE(Listed(kind, listName));
    EXPECT_FALSE(Listed(kind, tag_ + "value"));

    // Listed by another program: still never deleted as a data source.
    rtl::RegistryKey list;
    ASSERT_EQ(ERROR_SUCCESS, list.Create(RootOf(kind), kDsnList, KEY_ALL_ACCESS));
    // With the entry in place, the deletion cannot fail merely because the name is not listed; it
    // has to be refused for the name itself.
    ASSERT_EQ(ERROR_SUCCESS, list.WriteString(listName, "x"));
    // Written in lower case, because the registry would find the list key under that spelling too.
    EXPECT_EQ(0u, MessageOf<rtl::Exception>([&] { ovlib::DeleteOdbcDsn("odbc data sources", kind); })
                      .find("Invalid Data Source name"));
    // Both halves of the neighbour are still there, so neither the list nor its entries were
    // touched.
    EXPECT_TRUE(Listed(kind, tag_ + "neighbour"));
    EXPECT_TRUE(HasKey(kind, tag_ + "neighbour"));

    // As a base it is taken, like any name whose key exists.
    EXPECT_EQ(listName + "01", ovlib::MakeUniqueDsnName(listName, kind));
    // This entry has no tag_ in its name, so the test takes it out by name. It shares the list
    // with real data sources and must not stay there.
    if (list.Open(RootOf(kind), kDsnList, KEY_ALL_ACCESS) == ERROR_SUCCESS) list.DeleteValue(listName);
}

TEST(OdbcRegRootKeyName, PredefinedRootsOnly) {
    // The last two values lie just outside the predefined roots, one above HKEY_DYN_DATA and one
    // below HKEY_CLASSES_ROOT. They give an empty name, whereas a null handle fails an assertion.
    const std::pair<HKEY, const char*> cases[] = {
        {HKEY_CLASSES_ROOT, "HKCR"},
        {HKEY_CURRENT_USER, "HKCU"},
        {HKEY_LOCAL_MACHINE, "HKLM"},
        {HKEY_USERS, "HKU"},
        {HKEY_PERFORMANCE_DATA, "HKPD"},
        {HKEY_CURRENT_CONFIG, "HKCC"},
        {HKEY_DYN_DATA, "HKDD"},
        {reinterpret_cast<HKEY>(0x80000007u), ""},
        {reinterpret_cast<HKEY>(0x7FFFFFFFu), ""},
    };
    for (const auto& [root, name] : cases) EXPECT_EQ(name, ovlib::RegRootKeyName(root));
    EXPECT_THROW(ovlib::RegRootKeyName(nullptr), rtl::EAssertionFailed);
}

}  // namespace
