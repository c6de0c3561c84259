#include "admin/OrvellaClientAdminControls.h"

#include <oleauto.h>

#include "admin/OrvellaServerAdminControls.h"
#include "ovlib/OvSysUtils.h"
#include "rtl/Interfaces.h"

namespace admin {

void TOrvellaClientAdminControl::LoadLocalInfo() {
    if (loaded_) return;
    rootFolder_.clear();
    clientInstalled_ = false;
    if (ReadInstallFolder(rootFolder_))
        clientInstalled_ = ovlib::FileExists(ovlib::WithDelimiter(rootFolder_) + ClientProgramName);
    // An empty folder selects the application-data locations.
    config_ = ovlib::RefObjectOwner<ovlib::TProgConfig>(
        new ovlib::TProgConfig(rootFolder_, "Kestrava", "Orvella", "Orvella", true));
    loaded_ = true;
}

bool TOrvellaClientAdminControl::GetAvailable() {
    LoadLocalInfo();
    return clientInstalled_;
}

ovlib::TProgConfig* TOrvellaClientAdminControl::GetConfig() {
    LoadLocalInfo();
    return config_.get();
}

bool TOrvellaClientAdminControl::GetActive() const {
    rtl::ComPtr<IUnknown> client;
    return SUCCEEDED(GetActiveObject(ClientClassId, nullptr, client.put())) && client;
}

}  // namespace admin
