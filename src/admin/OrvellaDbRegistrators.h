#pragma once
// Registering spatial databases with the data server and the desktop client,
// and the request documents that say what to register: XML whose document
// element holds "RegisterDb", "UnRegisterDb" and "ChangeDbGenerator" children,
// given as a file name or as the text itself, with placeholders (a name between
// two "%" signs) filled from a parameter text of name=value entries.
#include <memory>
#include <string>
#include <vector>

#include "admin/DbConnParams.h"
#include "admin/OrvellaServerAdminControls.h"
#include "ovlib/ODBCUtils.h"
#include "ovlib/OvSysUtils.h"
#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"
#include "ovlib/XMLWrappers.h"
#include "rtl/Interfaces.h"
#include "rtl/Xml.h"
#include "server_access/OrvellaServerTlb.h"

namespace admin {

// Elements of a request document; each keeps what it needs of its document alive.
using TXmlElementList = std::vector<rtl::ComPtr<rtl::IXmlNode>>;

// The base of the registrators: one registrator serves one request element (or
// one call) and is freed right after. Its class-level members read request
// documents, derive from a request element what a registrator sends or stores,
// and carry out whole requests against data servers.
class TDbRegistrator : public ovlib::TObject {
public:
    // Registers the database that a "RegisterDb" element describes; DbID then
    // names it where the registrator learns the identifier. Here: nothing.
    virtual void RegisterDb(rtl::IXmlNode* Element, std::string& DbID);
    // Here: deletes every system data source that carries DbID.
    virtual void UnRegisterDb(const std::string& DbID);
    // UnRegisterDb of the element's required "ID".
    virtual void UnRegisterDbElement(rtl::IXmlNode* Element);

    // For the server Control points at: on-line when it is active; off-line when
    // it is installed but stopped, once AdminPassword equals the stored password
    // exactly (else "Ошибка администрирования сервера данных: неверно задан
    // пароль"); otherwise the server is started and served on-line.
    static std::unique_ptr<TDbRegistrator> CreateRegistrator(TOrvellaServerAdminControl& Control,
                                                             const std::string& AdminPassword);
    // Deletes every data source of the kind that carries DbID (an empty one is refused).
    static void DeleteDbDsns(const std::string& DbID, ovlib::TOdbcDsnKind Kind);

    // Every active "RegisterDb" element registered in order, each on the server
    // it names, then the "ChangeDbGenerator" elements sent to the local server
    // (started when installed and stopped). The first failure ends the batch;
    // what was done before it stays.
    static void RegisterLocalServerDbs(const std::string& Request, const std::string& Params);
    // Every active "UnRegisterDb" element removed in order.
    static void UnRegisterLocalServerDbs(const std::string& Request, const std::string& Params);
    // Every "ChangeDbGenerator" element sent on-line, to the server it names
    // (the document element's "Server", "Port" and "AdminPassword" by default,
    // a child's own server and port carried over to the children after it).
    static void ChangeDbIDs(const std::string& Request, const std::string& Params);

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

public:
    // ---- the desktop client's databases and logon, in its configuration Orvella.cfg ----
    // Each call is one update of the client's configuration: what was done for
    // the elements before a failure is saved. Values are compared exactly.

    // A "database" entry (its "server", "id", "caption") per active "RegisterDb"
    // element: the entry of the element's server and "ID" gets its "Caption" (the
    // ID without one), made when there is none. Raises "Ошибка регистрации базы
    // данных, не найден клиент ГИС Орвелла" when the client is not installed;
    // without active elements the configuration is not opened. An element whose
    // value is refused leaves no entry of its own.
    static void RegisterClientDbs(const std::string& request, const std::string& params);
    // Per active "UnRegisterDb" element: the "database" entry of its server and
    // "ID", the first "logon" of that ID and the user data sources carrying it go.
    // Request errors are raised whether or not the client is there; without the
    // configuration file nothing is removed.
    static void UnRegisterClientDbs(const std::string& request, const std::string& params);
    // The first "logon" entry (made when there is none) gets "id" and "user";
    // nothing, and no error, when the client is not installed.
    static void SetClientLogon(const std::string& dbId, const std::string& userName);
};

// Registration through a running server's administration interface. It neither
// connects nor disconnects: the control that handed out the interfaces owns the
// connection, which the two references keep alive.
class TOnLineDbRegistrator : public TDbRegistrator {
public:
    TOnLineDbRegistrator(rtl::ComPtr<server_access::IOrvellaServer> AServer,
                         rtl::ComPtr<server_access::IOrvellaServerAdmin> AAdmin);

    // The location checked and registered (DbID := the server's identifier), then
    // the data source that "SemData" asks for made and the "sem-location" extra
    // information sent. A failure after the registration undoes both (the data
    // source, then the registration; an undo step that fails goes to the error
    // log) and the caller gets the failure itself.
    void RegisterDb(rtl::IXmlNode* Element, std::string& DbID) override;
    // The server's registration, then the data sources.
    void UnRegisterDb(const std::string& DbID) override;
    // Raises "Can't change generator for base "<DbID>"\r\nError: <text>" on failure.
    void ChangeDbGenerator(const std::string& DbID);

    rtl::ComPtr<server_access::IOrvellaServer> Server;
    rtl::ComPtr<server_access::IOrvellaServerAdmin> Admin;

private:
    void CheckDbAvailable(const std::string& location);
    void UndoRegistration(const std::string& dbId, const std::string& createdDsn) noexcept;
};

// The failure being handled as a generator change's: "Can't change generator for
// base "<DbID>"\r\nError: <its text>". Call only inside a catch block.
rtl::Exception ChangeDbGeneratorError(const std::string& DbID);

// Registration in the configuration file of an installed, stopped local server
// ("startup" entries under the root), which the server reads at its next start.
class TOffLineDbRegistrator : public TDbRegistrator {
public:
    // The configuration "OrvellaServer.cfg" of RootFolder, else of all users'
    // application data; nothing is read yet.
    explicit TOffLineDbRegistrator(const std::string& RootFolder);

    // A "startup" entry for the element's "ID" (caption: "Caption", else the ID),
    // in one update of the file; DbID is left alone. A failure leaves neither the
    // entry nor a data source made for it.
    void RegisterDb(rtl::IXmlNode* Element, std::string& DbID) override;
    // The entry of DbID (none: nothing) and then the data sources, in one update.
    void UnRegisterDb(const std::string& DbID) override;
    bool ConfigExists() const;

    ovlib::RefObjectOwner<ovlib::TProgConfig> Config;
};

}  // namespace admin
