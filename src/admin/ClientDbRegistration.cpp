// The desktop client's databases and logon: "database" and "logon" entries of
// its configuration Orvella.cfg, and the user data sources of a database.
#include "admin/OrvellaClientAdminControls.h"
#include "admin/OrvellaDbRegistrators.h"
#include "ovlib/ODBCUtils.h"
#include "ovlib/ProgConfigs.h"
#include "rtl/Exceptions.h"

namespace admin {

using ovlib::TConfigElement;
using ovlib::TProgConfig;

namespace {

constexpr char kClientNotFound[] = "Ошибка регистрации базы данных, не найден клиент ГИС Орвелла";

// The client's entry of a database: its server ("" for the local one) and identifier.
std::vector<ovlib::TConfigAttrValue> DatabaseKey(const std::string& server, const std::string& id) {
    return {{"server", server}, {"id", id}};
}

// Runs one entry's edit under root. An entry that the edit appended is taken out
// again when a value is refused, and the tree counts as changed only as far as
// it did before, so a refused element leaves no half-made entry in the file.
template <typename Edit>
void EditEntry(TProgConfig* config, TConfigElement* root, Edit&& edit) {
    const int count = root->ChildCount();
    const bool modified = config->Modified;
    try {
        edit();
    } catch (...) {
        if (root->ChildCount() > count) {
            root->RemoveChild(root->Child(count));
            config->Modified = modified;
        }
        throw;
    }
}

}  // namespace

void TDbRegistrator::RegisterClientDbs(const std::string& request, const std::string& params) {
    TOrvellaClientAdminControl control;
    if (!control.GetAvailable()) throw rtl::Exception(kClientNotFound);
    const TXmlElementList elements = GetRegisterDbElements(request, params);
    if (elements.empty()) return;
    TProgConfig* config = control.GetConfig();
    config->Update([&] {
        TConfigElement* root = config->GetRoot();
        for (const auto& element : elements) {
            const std::string id = RequireDbId(element.get());
            const std::string server = element->GetAttr("Server");
            const std::string caption = element->GetAttr("Caption", id);
            EditEntry(config, root, [&] {
                root->FindElement("database", DatabaseKey(server, id), true)->SetAttrString("caption", caption);
            });
        }
    });
}

void TDbRegistrator::UnRegisterClientDbs(const std::string& request, const std::string& params) {
    TOrvellaClientAdminControl control;
    const TXmlElementList elements = GetUnRegisterDbElements(request, params);
    TProgConfig* config = control.GetConfig();
    if (!ovlib::FileExists(config->FilePath)) return;
    config->Update([&] {
        TConfigElement* root = config->GetRoot();
        for (const auto& element : elements) {
            const std::string id = RequireDbId(element.get());
            const std::string server = element->GetAttr("Server");
            if (TConfigElement* entry = root->FindElement("database", DatabaseKey(server, id), false))
                root->RemoveChild(entry);
            if (TConfigElement* logon = root->FindElement("logon", {{"id", id}}, false)) root->RemoveChild(logon);
            ovlib::DeleteDbDsns(id, ovlib::TOdbcDsnKind::User);
        }
    });
}

void TDbRegistrator::SetClientLogon(const std::string& dbId, const std::string& userName) {
    TOrvellaClientAdminControl control;
    if (!control.GetAvailable()) return;
    TProgConfig* config = control.GetConfig();
    config->Update([&] {
        TConfigElement* root = config->GetRoot();
        EditEntry(config, root, [&] {
            TConfigElement* logon = root->FindElement("logon", {}, true);
            logon->SetAttrString("id", dbId);
            logon->SetAttrString("user", userName);
        });
    });
}

}  // namespace admin
