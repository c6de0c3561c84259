#pragma once
// Switching one named log of one registered database off: on a running server
// through its extra database information, or, for an installed local server
// that is not running, in the server's configuration file.
#include <memory>
#include <string>

#include "admin/OrvellaServerAdminControls.h"
#include "ovlib/OvSysUtils.h"
#include "rtl/Interfaces.h"
#include "server_access/OrvellaServerTlb.h"

namespace admin {

class TDbLogsControl : public ovlib::TObject {
public:
    // A missing database or log changes nothing and is no error. An empty DbID
    // or LogName is refused before anything is read or sent: an empty value
    // would match an entry that names none.
    virtual void DisableLog(const std::string& DbID, const std::string& LogName) = 0;

protected:
    static void CheckArguments(const std::string& DbID, const std::string& LogName);
};

// The server's configuration OrvellaServer.cfg of an install folder: the first
// "log" whose "OrvellaAuditLog" is LogName (exactly) in the first "startup" whose
// "id" is DbID gets "enabled" = "0".
class TOfflineDbLogsControl : public TDbLogsControl {
public:
    explicit TOfflineDbLogsControl(std::string RootFolder) : RootFolder(std::move(RootFolder)) {}
    void DisableLog(const std::string& DbID, const std::string& LogName) override;

    const std::string RootFolder;
};

// A running server: in the database's extra information the first "log" whose
// "name" is LogName ignoring case gets "enabled" = "False", and the document is
// sent back; nothing is sent when there is no such log.
class TOnlineDbLogsControl : public TDbLogsControl {
public:
    TOnlineDbLogsControl(rtl::ComPtr<server_access::IOrvellaServer> Server,
                         rtl::ComPtr<server_access::IOrvellaServerAdmin> Admin)
        : Server(std::move(Server)), Admin(std::move(Admin)) {}
    void DisableLog(const std::string& DbID, const std::string& LogName) override;

    const rtl::ComPtr<server_access::IOrvellaServer> Server;
    // Held with the server for as long as the control lives, not used.
    const rtl::ComPtr<server_access::IOrvellaServerAdmin> Admin;
};

// The log control for the server Control points at, chosen by ChooseAdminAccess.
std::unique_ptr<TDbLogsControl> CreateLogsControl(TOrvellaServerAdminControl& Control,
                                                  const std::string& AdminPassword);

}  // namespace admin
