#pragma once
// ODBC drivers and data sources, read and written directly in the registry
// (the ODBC programming interface is not used). System data sources live under
// HKEY_LOCAL_MACHINE, user data sources under HKEY_CURRENT_USER; drivers are
// always looked up under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cstdint>
#include <string>

#include "ovlib/ArrayUtils.h"
#include "ovlib/XMLWrappers.h"

namespace ovlib {

enum class TOdbcDsnKind : uint8_t { System = 0, User = 1 };

extern const HKEY OdbcDsnRootKeys[2];
extern const char* const OdbcDsnKindNames[2];
// The value types a parameter's "RegType" attribute names (ignoring case); an
// absent attribute means "string", "unknown" writes nothing.
extern const char* const RegTypeNames[5];

// The longest data-source name ODBC accepts.
constexpr size_t MaxDsnNameLength = 32;

bool OdbcDriverInstalled(const std::string& driver);
// The driver's library path; raises when the driver is not installed or its key lacks the path.
std::string GetOdbcDriverLibrary(const std::string& driver);

// The listed data-source names of the kind in registry order; empty when the list cannot be read.
void GetOdbcDsnList(TOdbcDsnKind kind, TStrArray& list);
bool OdbcDsnExists(const std::string& name, TOdbcDsnKind kind);
// Base cut to MaxDsnNameLength, or, when taken, Base followed by 01, 02 ... FF, 100 ...
// (Base cut so the name stays within the limit).
std::string MakeUniqueDsnName(const std::string& base, TOdbcDsnKind kind);

// Lists the data source with the text of its "Driver" parameter and writes its key
// from the parameter set ("Driver" becomes the driver's library path; the caller's
// set is not changed). On failure nothing of it is left and the error names the
// data source. Returns Name.
std::string CreateOdbcDsn(const std::string& name, TOdbcDsnKind kind, IXMLParams* params);
// Writes every item of the set as a value of Key under Root (created when
// missing), by its "RegType", and each item of a "RegKeys" child as a sub-key.
void WriteRegParams(HKEY root, const std::string& key, IXMLParams* params);

// Removes the data source from the list and its key with everything beneath.
void DeleteOdbcDsn(const std::string& name, TOdbcDsnKind kind);
// Refuses an empty database ID: data sources are looked up only by a non-empty one.
void CheckDbId(const std::string& dbId);
// The first listed data source whose "OrvellaServer" and "OrvellaDBID" equal the
// given ones ignoring case (a missing value counts as empty). An empty DbId is
// refused: data sources without an ID belong to nobody we know.
bool FindOdbcDsnByDbId(const std::string& serverName, const std::string& dbId, TOdbcDsnKind kind, std::string& dsnName);
// Deletes every data source of the kind that carries DbId (and no server name).
void DeleteDbDsns(const std::string& dbId, TOdbcDsnKind kind);

// "HKLM", "HKCU"... for a predefined root key, "" for any other.
std::string RegRootKeyName(HKEY root);
// Raises for a name ODBC does not allow: empty, longer than MaxDsnNameLength, or
// holding one of []{}(),;?*=!@\ (a backslash would also reach keys elsewhere);
// and for "ODBC Data Sources" in any case, the key of the list itself.
void CheckDsnName(const std::string& name);

}  // namespace ovlib
