#pragma once
// The ODBC keys of the bench's registry, for tests that make and remove data
// sources: a fixture that holds them for one test at a time and cleans up after
// it, and Wine's own "reg query" as the witness of what a key holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ovlib/ODBCUtils.h"
#include "rtl/Handles.h"

namespace testing_support {

inline constexpr char kOdbcIni[] = "SOFTWARE\\ODBC\\ODBC.INI";
inline constexpr char kDsnList[] = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
inline constexpr char kOdbcInst[] = "SOFTWARE\\ODBC\\ODBCINST.INI";
inline constexpr char kDriverList[] = "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers";

inline HKEY RootOf(ovlib::TOdbcDsnKind kind) {
    return kind == ovlib::TOdbcDsnKind::System ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// What Wine's own "reg query" prints for a key: value name -> "TYPE data".
// It is the witness that the values really are in the registry with their types.
std::map<std::string, std::string> RegQuery(const std::string& key);

// The data sources of a kind as the registry holds them: the list (name ->
// driver) and the names of the keys under ODBC.INI.
struct DsnSnapshot {
    std::map<std::string, std::string> listed;
    std::vector<std::string> keys;
    bool operator==(const DsnSnapshot&) const = default;
};
DsnSnapshot TakeDsnSnapshot(ovlib::TOdbcDsnKind kind);
// "name=driver, ..." and "keys: ...", for a readable failure.
std::string ToString(const DsnSnapshot& snapshot);

// The data-source list is one registry key for the whole prefix, and listing it
// while another process deletes from it may skip entries; so the tests that use
// it run one at a time (a named mutex across the test processes). Everything a
// test makes also carries a tag of its own process (data-source names, database
// IDs, the driver name) and is removed afterwards. An installed test driver,
// driver_, has the library "C:\windows\system32\ovtestdrv.dll".
class OdbcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The name begins with this process's tag (ignoring case).
    bool Mine(const std::string& name) const;
    // A data source written straight into the registry, as another program would.
    void WriteDsn(ovlib::TOdbcDsnKind kind, const std::string& name,
                  std::vector<std::pair<std::string, std::string>> values, bool listed = true);
    bool Listed(ovlib::TOdbcDsnKind kind, const std::string& name);
    // The data sources of the kind that this process made.
    DsnSnapshot OwnDsns(ovlib::TOdbcDsnKind kind);
    bool HasKey(ovlib::TOdbcDsnKind kind, const std::string& name);

    rtl::unique_handle odbcKeys_;
    bool owned_ = false;
    std::string tag_;
    std::string driver_;
};

}  // namespace testing_support
