#pragma once
// The administration control of the local desktop client for one operation:
// its install folder, whether its program is there, its configuration file and
// whether it is running.
#include <windows.h>

#include <string>

#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"

namespace admin {

// The client's program in the install folder.
inline constexpr const char* ClientProgramName = "Orvella.exe";
// The class id the running client registers its object under in the running-object table.
inline constexpr CLSID ClientClassId = {0x04088492, 0x0485, 0x11D4, {0x97, 0x19, 0x00, 0x00, 0x21, 0xC6, 0xD8, 0x45}};

// Used by one thread, the one that calls it.
class TOrvellaClientAdminControl {
public:
    // Nothing is loaded yet.
    TOrvellaClientAdminControl() = default;
    TOrvellaClientAdminControl(const TOrvellaClientAdminControl&) = delete;
    TOrvellaClientAdminControl& operator=(const TOrvellaClientAdminControl&) = delete;

    const std::string& RootFolder() const noexcept { return rootFolder_; }
    bool Loaded() const noexcept { return loaded_; }
    bool ClientInstalled() const noexcept { return clientInstalled_; }

    // Once: the install folder, whether the client's program is there, and the
    // client's configuration (in the install folder when its file is there, else
    // in all users' application data). A failure goes on and leaves it unloaded.
    void LoadLocalInfo();
    // Whether the client's program is installed.
    bool GetAvailable();
    // The client's configuration, owned by the control.
    ovlib::TProgConfig* GetConfig();
    // Whether the running client's object is registered in the running-object
    // table; false on a thread without COM. Nothing is loaded.
    bool GetActive() const;

private:
    std::string rootFolder_;
    bool loaded_ = false;
    bool clientInstalled_ = false;
    ovlib::RefObjectOwner<ovlib::TProgConfig> config_;
};

}  // namespace admin
