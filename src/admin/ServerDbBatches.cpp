// Whole request documents carried out against data servers: one administration
// control per batch, pointed at each element's server in turn (it keeps its
// connection while consecutive elements name the same server and port), and a
// registrator per element.
#include "admin/OrvellaDbRegistrators.h"

#include "rtl/Exceptions.h"
#include "server_access/OrvellaServerXMLRequests.h"

namespace admin {

using rtl::ComPtr;
using rtl::IXmlNode;

namespace {

constexpr char kChangeDbGenerator[] = "ChangeDbGenerator";

// The registrator for the server the element names (the local server on the
// default port when it names none).
std::unique_ptr<TDbRegistrator> ElementRegistrator(TOrvellaServerAdminControl& control, IXmlNode* element) {
    control.SetServerName(element->GetAttr("Server", ""));
    control.SetPort(element->GetIntAttr("Port", DefaultServerPort));
    return TDbRegistrator::CreateRegistrator(control, element->GetAttr("AdminPassword", ""));
}

// The request's generator changes, sent to the local server on the port the
// last element set, whatever their "Active" says. The request is read first:
// without a change to send, the local server is neither connected to nor
// started (a start may wait a minute and then fail a batch whose work is done).
void ChangeDbGenerators(TOrvellaServerAdminControl& control, const std::string& request, const std::string& params) {
    control.SetServerName("");
    ComPtr<rtl::IXmlDocument> doc = TDbRegistrator::LoadRequest(request, params);
    ComPtr<rtl::IXmlNodeList> generators = doc->GetDocumentElement()->SelectNodes(kChangeDbGenerator);
    const int count = generators->GetCount();
    if (count == 0 || !control.GetServerInstalled()) return;
    control.SetActive(true);
    server_access::TServerXMLRequest xml;
    xml.Init(control.GetServer());
    std::string id;  // the one read last names the failure
    for (int i = 0; i < count; ++i) {
        try {
            id = generators->GetItem(i)->RequireAttr("ID");
            xml.ChangeDbGenerator(id);
        } catch (...) {
            throw ChangeDbGeneratorError(id);
        }
    }
}

}  // namespace

void TDbRegistrator::RegisterLocalServerDbs(const std::string& Request, const std::string& Params) {
    TOrvellaServerAdminControl control;
    for (const ComPtr<IXmlNode>& element : GetRegisterDbElements(Request, Params)) {
        std::string dbId;
        ElementRegistrator(control, element.get())->RegisterDb(element.get(), dbId);
    }
    ChangeDbGenerators(control, Request, Params);
}

void TDbRegistrator::UnRegisterLocalServerDbs(const std::string& Request, const std::string& Params) {
    TOrvellaServerAdminControl control;
    for (const ComPtr<IXmlNode>& element : GetUnRegisterDbElements(Request, Params))
        ElementRegistrator(control, element.get())->UnRegisterDbElement(element.get());
}

void TDbRegistrator::ChangeDbIDs(const std::string& Request, const std::string& Params) {
    TOrvellaServerAdminControl control;
    ComPtr<rtl::IXmlDocument> doc = LoadRequest(Request, Params);
    ComPtr<rtl::IXmlElement> root = doc->GetDocumentElement();
    control.SetServerName(root->GetAttr("Server", ""));
    control.SetPort(root->GetIntAttr("Port", DefaultServerPort));
    const std::string defaultPassword = root->GetAttr("AdminPassword", "");
    ComPtr<rtl::IXmlNodeList> generators = root->SelectNodes(kChangeDbGenerator);
    for (int i = 0; i < generators->GetCount(); ++i) {
        ComPtr<IXmlNode> generator = generators->GetItem(i);
        // A child's own server and port stay for the children after it.
        control.SetServerName(generator->GetAttr("Server", control.ServerName()));
        control.SetPort(generator->GetIntAttr("Port", control.Port()));
        control.SetActive(true);
        control.OpenAdmin(generator->GetAttr("AdminPassword", defaultPassword));
        TOnLineDbRegistrator(control.GetServer(), control.GetServerAdmin())
            .ChangeDbGenerator(generator->RequireAttr("ID"));
    }
}

}  // namespace admin
