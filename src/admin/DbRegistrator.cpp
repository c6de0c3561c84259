// The registrators' base and the choice between on-line and off-line work for
// one server.
#include "admin/OrvellaDbRegistrators.h"

namespace admin {

void TDbRegistrator::RegisterDb(rtl::IXmlNode* Element, std::string& DbID) {}

void TDbRegistrator::UnRegisterDb(const std::string& DbID) { DeleteDbDsns(DbID, ovlib::TOdbcDsnKind::System); }

void TDbRegistrator::UnRegisterDbElement(rtl::IXmlNode* Element) { UnRegisterDb(RequireDbId(Element)); }

void TDbRegistrator::DeleteDbDsns(const std::string& DbID, ovlib::TOdbcDsnKind Kind) {
    ovlib::DeleteDbDsns(DbID, Kind);
}

// The server control makes the choice, as for every operation that works on-line
// or off-line.
std::unique_ptr<TDbRegistrator> TDbRegistrator::CreateRegistrator(TOrvellaServerAdminControl& Control,
                                                                  const std::string& AdminPassword) {
    if (ChooseAdminAccess(Control, AdminPassword) == AdminAccess::Offline)
        return std::make_unique<TOffLineDbRegistrator>(Control.GetRootFolder());
    return std::make_unique<TOnLineDbRegistrator>(Control.GetServer(), Control.GetServerAdmin());
}

}  // namespace admin
