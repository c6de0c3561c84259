#pragma once
// Registering spatial databases with the data server and the desktop client,
// and the request documents that say what to register: XML whose document
// element holds "RegisterDb", "UnRegisterDb" and "ChangeDbGenerator" children,
// given as a file name or as the text itself, with placeholders (a name between
// two "%" signs) filled from a parameter text of name=value entries.
#include <windows.h>

#include <string>
#include <vector>

#include "admin/DbConnParams.h"
#include "ovlib/ODBCUtils.h"
#include "ovlib/OvSysUtils.h"
#include "ovlib/XMLWrappers.h"
#include "rtl/Interfaces.h"
#include "rtl/Xml.h"

namespace admin {

// Elements of a request document; each keeps what it needs of its document alive.
using TXmlElementList = std::vector<rtl::ComPtr<rtl::IXmlNode>>;

// The base of the registrators. Its class-level members read request documents
// and derive from a request element what a registrator sends or stores.
class TDbRegistrator : public ovlib::TObject {
public:
    // The document of Request: the file it names when there is one (a file in
    // UTF-8, marked by a byte-order mark or its declaration, is converted to
    // Windows-1251), else Request parsed as XML text; then its placeholders are
    // filled from Params. Parse errors are the XML layer's; a document without a
    // document element raises "Can't find document element".
    static rtl::ComPtr<rtl::IXmlDocument> LoadRequest(const std::string& request, const std::string& params);
    // Fills the placeholders of the document element's attributes and of the texts
    // of its descendants. Params is split at CR LF, or at ";" when it holds none;
    // a piece without "=" fails an assertion. Nothing when Params is empty.
    static void ApplyRequestParams(rtl::IXmlDocument* document, const std::string& params);

    // The document element's direct "RegisterDb" (or "UnRegisterDb") children in
    // document order, without those whose "Active" reads false.
    static TXmlElementList GetRegisterDbElements(const std::string& request, const std::string& params);
    static TXmlElementList GetUnRegisterDbElements(const std::string& request, const std::string& params);

    // The element's required database identifier "ID"; an empty one is refused
    // as a missing one is, since no lookup by identifier could find it again.
    static std::string RequireDbId(rtl::IXmlNode* element);

    // The connection parameters of the "SpatialData" items in order; none
    // without "SpatialData".
    static rtl::ComPtr<IConnParams> GetSpatialParams(rtl::IXmlNode* element);
    // The registry values of the data source that "SemData" asks for (the nested
    // items of its "ODBC DSN" item, "OrvellaDBID" set to dbId in the document),
    // with the requested name in dsnName ("DSN" for the null value); none, and
    // dsnName empty, when there are no such items.
    static rtl::ComPtr<ovlib::IXMLParams> GetDsnParams(rtl::IXmlNode* element, const std::string& dbId,
                                                       std::string& dsnName);
    // A new "sem-location" element (attribute "driver", one "param" per "SemData"
    // item) whose "ODBC DSN" names dsnName when that is not empty; none without
    // "SemData" items.
    static rtl::ComPtr<ovlib::IXMLParams> MakeSemLocation(rtl::IXmlNode* element, const std::string& dsnName);
    // Creates a system data source under a free name made from name; returns that name.
    static std::string CreateSystemDsn(ovlib::IXMLParams* dsnParams, const std::string& name);
    static void DeleteDsnIfExists(const std::string& name, ovlib::TOdbcDsnKind kind);

private:
    static TXmlElementList GetActiveElements(const std::string& request, const std::string& params, const char* name);
};

// ---- Plain exports ---------------------------------------------------------------
// The exports for programs that are not installers: __stdcall, ANSI string
// arguments (a null pointer reads as ""), queries answering 0 or 1.
//
// A failed call raises a structured exception (RaiseException) of the code
// below, EXCEPTION_NONCONTINUABLE, with one argument: a pointer to the failure's
// NUL-terminated text. For an action that is the text GetLastErrorException
// then returns; for a query it is the failure's message, kept until the next
// query fails, and the last-error text stays as it was. No C++ exception ever
// leaves an export: a caller in any language catches the structured exception
// in its own handler (frame-based or vectored) and then calls
// GetLastErrorException. Every export ends the library's waiting threads before
// it returns, on every path, so the host may free the library at once.
inline constexpr DWORD ExportFailureCode = 0xE04F4143;

// The last failure of an action: emptied when an action starts, set when it
// fails, emptied at unload. Process-wide without a lock: callers serialize the
// actions and GetLastErrorException.
extern std::string LastErrorMessage;
// Unload: the last-error text and a query's failure text are let go.
void ClearLastErrorMessage() noexcept;

// The request and parameter texts of an action as its failure text shows them:
// in Params the value of every entry whose name contains "password" (ignoring
// case), or whose placeholder a password attribute of the request holds, is
// "***"; in a request given as text (not naming a file) the value of every
// password attribute is "***" unless it is made of placeholders alone. A
// password attribute is one whose name contains "password" (ignoring case).
// When Request names a file that cannot be read, every value of Params is
// hidden, since which of them fill its password attributes is not known.
// Nothing else changes, byte for byte.
void MaskRequestPasswords(std::string& request, std::string& params);

}  // namespace admin

extern "C" {
// The last action's failure text; "" (never a null pointer) when there is none.
// It stays valid until the next action starts or the library is unloaded.
const char* __stdcall GetLastErrorException();
// Whether the local server's configuration stores an administrator password.
BOOL __stdcall LocalServerAdminPasswordRequired();
// Whether the server program is in the install folder.
BOOL __stdcall LocalServerAvailable();
// Whether the local server answers: connected, its service runs, or a connection succeeds.
BOOL __stdcall LocalServerIsActive();
// Whether the desktop client's program is in the install folder.
BOOL __stdcall LocalClientAvailable();
// Whether the running client's object is registered as running (never on a thread without COM).
BOOL __stdcall LocalClientActive();
}
