// The registrators' base and the choice between on-line and off-line work for
// one server.
#include "admin/OrvellaDbRegistrators.h"

#include "rtl/Exceptions.h"

namespace admin {

void TDbRegistrator::RegisterDb(rtl::IXmlNode* Element, std::string& DbID) {}

void TDbRegistrator::UnRegisterDb(const std::string& DbID) { DeleteDbDsns(DbID, ovlib::TOdbcDsnKind::System); }

void TDbRegistrator::UnRegisterDbElement(rtl::IXmlNode* Element) { UnRegisterDb(RequireDbId(Element)); }

void TDbRegistrator::DeleteDbDsns(const std::string& DbID, ovlib::TOdbcDsnKind Kind) {
    ovlib::DeleteDbDsns(DbID, Kind);
}

namespace {

std::unique_ptr<TDbRegistrator> OnLineRegistrator(TOrvellaServerAdminControl& control, const std::string& password) {
    control.OpenAdmin(password);
    return std::make_unique<TOnLineDbRegistrator>(control.GetServer(), control.GetServerAdmin());
}

}  // namespace

// Running comes before installed, so a running local server is always served
// on-line, where the server itself checks the password.
std::unique_ptr<TDbRegistrator> TDbRegistrator::CreateRegistrator(TOrvellaServerAdminControl& Control,
                                                                  const std::string& AdminPassword) {
    if (Control.GetActive()) return OnLineRegistrator(Control, AdminPassword);
    if (Control.GetServerInstalled()) {
        if (Control.GetAdminPassword() != AdminPassword)
            throw rtl::Exception("Ошибка администрирования сервера данных: неверно задан пароль");
        return std::make_unique<TOffLineDbRegistrator>(Control.GetRootFolder());
    }
    Control.SetActive(true);
    return OnLineRegistrator(Control, AdminPassword);
}

}  // namespace admin
