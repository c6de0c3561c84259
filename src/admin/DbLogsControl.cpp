#include "admin/DbLogsControl.h"

#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"
#include "rtl/Exceptions.h"
#include "rtl/Xml.h"
#include "server_access/OrvellaServerXMLRequests.h"

namespace admin {

void TDbLogsControl::CheckArguments(const std::string& DbID, const std::string& LogName) {
    if (DbID.empty()) throw rtl::Exception("Invalid arguments: Need Db identifier");
    if (LogName.empty()) throw rtl::Exception("Invalid arguments: Need log name");
}

void TOfflineDbLogsControl::DisableLog(const std::string& DbID, const std::string& LogName) {
    CheckArguments(DbID, LogName);
    ovlib::RefObjectOwner<ovlib::TProgConfig> config(
        new ovlib::TProgConfig(RootFolder, "Kestrava", "Orvella", "OrvellaServer", true));
    config->Update([&] {
        ovlib::TConfigElement* startup = config->GetRoot()->FindElement("startup", {{"id", DbID}}, false);
        if (!startup) return;
        if (ovlib::TConfigElement* log = startup->FindElement("log", {{"OrvellaAuditLog", LogName}}, false))
            log->SetAttrBoolean("enabled", false);
    });
}

void TOnlineDbLogsControl::DisableLog(const std::string& DbID, const std::string& LogName) {
    CheckArguments(DbID, LogName);
    server_access::TServerXMLRequest request;
    request.Init(Server);
    rtl::ComPtr<rtl::IXmlDocument> doc;
    request.GetExtraDbInformation(DbID, doc);
    rtl::ComPtr<rtl::IXmlElement> info = doc->GetDocumentElement();
    if (!info) return;
    rtl::ComPtr<rtl::IXmlNodeList> logs = info->SelectNodes("log");
    for (int i = 0, n = logs->GetCount(); i < n; ++i) {
        rtl::ComPtr<rtl::IXmlNode> log = logs->GetItem(i);
        if (ovlib::CompareText(log->GetAttr("name"), LogName) != 0) continue;
        log->SetAttr("enabled", "False");
        request.SetExtraDbInformation(DbID, doc.get());
        return;
    }
}

std::unique_ptr<TDbLogsControl> CreateLogsControl(TOrvellaServerAdminControl& Control,
                                                  const std::string& AdminPassword) {
    if (ChooseAdminAccess(Control, AdminPassword) == AdminAccess::Offline)
        return std::make_unique<TOfflineDbLogsControl>(Control.GetRootFolder());
    return std::make_unique<TOnlineDbLogsControl>(Control.GetServer(), Control.GetServerAdmin());
}

}  // namespace admin
