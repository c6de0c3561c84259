// Registration in the configuration file of an installed, stopped local server:
// one "startup" entry per database under the root, read by the server at its
// next start.
#include "admin/OrvellaDbRegistrators.h"

#include <utility>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace admin {

using ovlib::TConfigElement;

namespace {

constexpr char kStartup[] = "startup";

// The first entry of the identifier, compared exactly.
TConfigElement* FindStartup(TConfigElement* root, const std::string& id) {
    for (int i = 0; i < root->ChildCount(); ++i) {
        TConfigElement* child = root->Child(i);
        if (child->Name == kStartup && child->GetAttrString("id", "") == id) return child;
    }
    return nullptr;
}

}  // namespace

TOffLineDbRegistrator::TOffLineDbRegistrator(const std::string& RootFolder)
    : Config(new ovlib::TProgConfig(RootFolder, "Kestrava", "Orvella", "OrvellaServer", true)) {}

bool TOffLineDbRegistrator::ConfigExists() const { return ovlib::FileExists(Config->FilePath); }

void TOffLineDbRegistrator::RegisterDb(rtl::IXmlNode* Element, std::string& DbID) {
    const std::string id = RequireDbId(Element);
    const std::string caption = Element->GetAttr("Caption", id);
    rtl::ComPtr<IConnParams> spatial = GetSpatialParams(Element);
    if (!spatial) throw rtl::Exception("Can't find spatial params");

    TConfigElement* entry = nullptr;  // in the tree once the body has succeeded
    std::string createdDsn;
    try {
        Config->Update([&] {
            TConfigElement* root = Config->GetRoot();
            if (FindStartup(root, id)) throw rtl::Exception(rtl::Format("Database \"%s\" already registred", caption));
            TConfigElement* added = root->AddChild(kStartup);
            try {
                added->SetAttrString("id", id);
                added->SetAttrString("caption", caption);
                added->SetText(MakeDbString(spatial.get()));
                std::string dsnName;
                if (rtl::ComPtr<ovlib::IXMLParams> dsn = GetDsnParams(Element, id, dsnName))
                    createdDsn = dsnName = CreateSystemDsn(dsn.get(), dsnName);
                if (rtl::ComPtr<ovlib::IXMLParams> semLocation = MakeSemLocation(Element, dsnName))
                    added->AddChild("sem-location")->ReadElement(semLocation->GetNode().get(), true);
            } catch (...) {
                if (!createdDsn.empty()) DeleteDsnIfExists(std::exchange(createdDsn, {}), ovlib::TOdbcDsnKind::System);
                root->RemoveChild(added);
                throw;
            }
            entry = added;
        });
    } catch (...) {
        // The save that ended the update failed: the file still holds what it
        // held, so the entry goes from the tree and its data source with it.
        if (entry) {
            Config->GetRoot()->RemoveChild(entry);
            if (!createdDsn.empty()) DeleteDsnIfExists(createdDsn, ovlib::TOdbcDsnKind::System);
        }
        throw;
    }
}

void TOffLineDbRegistrator::UnRegisterDb(const std::string& DbID) {
    // An empty identifier would take the first entry that has none.
    ovlib::CheckDbId(DbID);
    Config->Update([&] {
        TConfigElement* root = Config->GetRoot();
        if (TConfigElement* entry = FindStartup(root, DbID)) root->RemoveChild(entry);
        TDbRegistrator::UnRegisterDb(DbID);
    });
}

}  // namespace admin
